#include "flowrelay/rtmp_lib_print.h"

#include <gtest/gtest.h>

#include <atomic>

#include "flowrelay/fake_clock.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/server_replies.h"
#include "flowrelay/rtmp_context.h"
#include "peers/rtmp_script_server.h"

namespace {

TEST(LibClock, ReadsTheClockOnEveryCall) {
  FrFakeClock clock(1700000000123456);
  EXPECT_EQ(fr_clock_ms(), 1700000000123);
  clock.Advance(5000);
  EXPECT_EQ(fr_clock_ms(), 1700000000128);
  // A step back is taken as it is.
  clock.Advance(-10 * 1000 * 1000);
  EXPECT_EQ(fr_clock_ms(), 1699999990128);

  FrLogRecorder log;
  clock.SetReadable(false);
  EXPECT_EQ(fr_clock_ms(), -1);
  EXPECT_EQ(log.Texts("warn").size(), 1u);
}

TEST(LibCounters, CountEveryByteOfTheConnection) {
  FrLogRecorder log;
  std::atomic<int64_t> server_received{-1};
  std::atomic<int64_t> server_sent{-1};
  ScriptServer server([&](ScriptConnection& c) {
    if (!c.Handshake() || !c.Send(server_replies::Msg(20, server_replies::ConnectResult(server_replies::Null())))) return;
    c.Drain();
    server_received = c.received();
    server_sent = c.sent();
  });
  Context* rtmp = fr_conn_open(server.Url("live/counted").c_str());
  ASSERT_NE(rtmp, nullptr);
  fr_conn_set_timeouts(rtmp, 2000, 2000);
  EXPECT_EQ(fr_conn_sent_bytes(rtmp), 0);
  EXPECT_EQ(fr_conn_received_bytes(rtmp), 0);

  ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  EXPECT_EQ(fr_conn_sent_bytes(rtmp), FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE);
  EXPECT_EQ(fr_conn_received_bytes(rtmp), FR_HANDSHAKE_S0S1S2_SIZE);

  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  const int64_t sent = fr_conn_sent_bytes(rtmp);
  const int64_t received = fr_conn_received_bytes(rtmp);
  EXPECT_GT(sent, FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE);
  EXPECT_GT(received, FR_HANDSHAKE_S0S1S2_SIZE);
  fr_conn_close(rtmp);
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(server_received.load(), sent);
  EXPECT_EQ(server_sent.load(), received);
}

TEST(LibCountersDeathTest, NeedAHandle) {
  EXPECT_DEATH(fr_conn_sent_bytes(nullptr), "rtmp != 0");
  EXPECT_DEATH(fr_conn_received_bytes(nullptr), "rtmp != 0");
}

}  // namespace
