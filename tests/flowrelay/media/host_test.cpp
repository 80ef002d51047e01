/*
 * Checks that IPv4 host text resolves to dotted form, with socket startup and cleanup around each
 * resolving test, and that address formatting works without them.
 */
#include "flowrelay/media/host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "flowrelay/media/portability.h"

namespace {

class Host : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fr_socket_startup(), 0); }
  void TearDown() override { fr_socket_cleanup(); }
};

TEST_F(Host, NumericAddressesComeBackUnchanged) {
  EXPECT_EQ(fr_resolve_host_ipv4("127.0.0.1"), "127.0.0.1");
  // Not resolved, so it need not be reachable.
  EXPECT_EQ(fr_resolve_host_ipv4("10.1.2.3"), "10.1.2.3");
}

TEST_F(Host, NamesResolveToDottedText) {
  EXPECT_EQ(fr_resolve_host_ipv4("localhost"), "127.0.0.1");
  // The address parser's failure value goes to name resolution, which takes it as a number.
  EXPECT_EQ(fr_resolve_host_ipv4("255.255.255.255"), "255.255.255.255");
}

TEST(AddressText, FormatsIpv4AndRefusesTooSmallABuffer) {
  const unsigned char addr[4] = {192, 168, 1, 10};
  char dst[16];
  std::memset(dst, 'x', sizeof dst);
  // The text has 12 characters and needs 13 bytes with its terminator, so 12 is refused with dst
  // untouched and 13 succeeds.
  EXPECT_EQ(inet_ntop(AF_INET, addr, dst, 12), nullptr);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(inet_ntop(99, addr, dst, 16), nullptr);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(inet_ntop(AF_INET, addr, dst, 13), dst);
  EXPECT_STREQ(dst, "192.168.1.10");
  const unsigned char widest[4] = {255, 255, 255, 255};
  // Fifteen characters and the terminator fill the 16 bytes exactly.
  EXPECT_EQ(inet_ntop(AF_INET, widest, dst, 16), dst);
  EXPECT_STREQ(dst, "255.255.255.255");
}

}  // namespace
