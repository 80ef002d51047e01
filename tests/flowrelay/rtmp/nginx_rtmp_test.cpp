// The protocol against nginx's RTMP module on loopback (started by with_nginx_rtmp.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "flowrelay/rtmp/handshake.h"
#include "peers/loopback_transport.h"

namespace {

constexpr int64_t kTimeoutUs = 5000000;

int ServerPort() {
  const char* port = std::getenv("QX_RTMP_PORT");
  return port ? std::atoi(port) : 0;
}

class NginxRtmp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ServerPort(), 0) << "run under tests/peers/with_nginx_rtmp.sh";
  }

  // A connected transport with time-outs, so that nothing waits on the server for long.
  static void Connect(LoopbackTransport& io) {
    ASSERT_EQ(io.Connect(ServerPort()), 0);
    io.set_recv_timeout(kTimeoutUs);
    io.set_send_timeout(kTimeoutUs);
  }
};

TEST_F(NginxRtmp, PlainHandshake) {
  LoopbackTransport io;
  ASSERT_NO_FATAL_FAILURE(Connect(io));
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);
  EXPECT_EQ(hs.s0s1s2[0], 3);
  // nginx answers with S2 = C1.
  EXPECT_EQ(std::memcmp(hs.s0s1s2 + FR_HANDSHAKE_C0C1_SIZE, hs.c0c1 + 1, FR_HANDSHAKE_C2_SIZE), 0);
  EXPECT_EQ(io.get_recv_bytes(), FR_HANDSHAKE_S0S1S2_SIZE);
  EXPECT_EQ(io.get_send_bytes(), FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE);
}

}  // namespace
