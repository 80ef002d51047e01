// Winsock's inet_ntop, checked against the same expectations in both builds: under wine the
// system's, on Linux the stand-in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>

// The code of a short buffer is left out: wine sets STATUS_INVALID_PARAMETER where Windows sets
// ERROR_INVALID_PARAMETER, and no caller reads it.
TEST(AddressText, Ipv4TextAndItsRefusals) {
  const unsigned char addr[4] = {192, 168, 1, 10};
  char dst[16];
  EXPECT_EQ(inet_ntop(AF_INET, addr, dst, 13), dst);
  EXPECT_STREQ(dst, "192.168.1.10");
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(inet_ntop(AF_INET, addr, dst, 12), nullptr);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(inet_ntop(99, addr, dst, 16), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(dst[0], 'x');
}
