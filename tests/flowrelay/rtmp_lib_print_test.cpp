/*
 * Checks the library's millisecond clock, its byte counters and its packet printers through the
 * exported calls alone. The clock and the history tests run on a fake clock, so ages and rates
 * come out as fixed numbers. The counter test talks to a scripted server and compares the client's
 * totals with what the server itself counted. The printer tests pass a call to Printed, which
 * captures standard output, takes the local time off the front and returns the rest for an exact
 * comparison.
 */
#include "flowrelay/rtmp_lib_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "flowrelay/fake_clock.h"
#include "flowrelay/local_time_text.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/media_bytes.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/server_replies.h"
#include "flowrelay/rtmp_context.h"
#include "peers/rtmp_script_server.h"

namespace {

using media_bytes::Hex;

TEST(LibClock, ReadsTheClockOnEveryCall) {
  // The fake clock counts microseconds and fr_clock_ms drops the remainder: 1700000000123456 gives
  // ...123 ms. Advancing by 5000 adds 5 ms, and by minus ten million takes off ten seconds.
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
  // Starting at -1 makes a script that returned early, before storing its totals, fail the
  // comparisons at the end instead of passing as zero bytes.
  std::atomic<int64_t> server_received{-1};
  std::atomic<int64_t> server_sent{-1};
  ScriptServer server([&](ScriptConnection& c) {
    const std::string connected = server_replies::Msg(20, server_replies::ConnectResult(server_replies::Null()));
    if (!c.Handshake() || !c.Send(connected)) return;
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
  // The script sends its connect answer straight after the handshake, so those bytes may already
  // be waiting here. The count must still cover the handshake alone, that is, what the client has
  // read and not what has arrived.
  EXPECT_EQ(fr_conn_received_bytes(rtmp), FR_HANDSHAKE_S0S1S2_SIZE);

  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  const int64_t sent = fr_conn_sent_bytes(rtmp);
  const int64_t received = fr_conn_received_bytes(rtmp);
  EXPECT_GT(sent, FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE);
  EXPECT_GT(received, FR_HANDSHAKE_S0S1S2_SIZE);
  fr_conn_close(rtmp);
  // Join comes before the loads: the script stores its totals only after Drain returns, once the
  // client has closed.
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(server_received.load(), sent);
  EXPECT_EQ(server_sent.load(), received);
}

TEST(LibCountersDeathTest, NeedAHandle) {
  EXPECT_DEATH(fr_conn_sent_bytes(nullptr), "rtmp != 0");
  EXPECT_DEATH(fr_conn_received_bytes(nullptr), "rtmp != 0");
}


// Standard output of one call, checked for the local-time prefix "[yyyy-mm-dd hh:mm:ss.mmm] ",
// which is cut off.
template <class Print>
std::string Printed(Print print) {
  testing::internal::CaptureStdout();
  const int ret = print();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ret, 0);
  // Masked puts TIME in place of the time, so the prefix can be compared as fixed text. Without
  // the prefix the raw output is returned, which makes the caller's comparison fail with the real
  // text in view.
  const std::string masked = local_time_text::Masked(out);
  const std::string prefix = "[TIME] ";
  const bool prefixed = masked.size() > prefix.size() && masked.compare(0, prefix.size(), prefix) == 0;
  EXPECT_TRUE(prefixed) << out;
  return prefixed ? masked.substr(prefix.size()) : out;
}

struct Packet {
  char type;
  uint32_t timestamp;
  media_bytes::Data body;
  // An empty body is passed as a null pointer with size 0, so the cases without bytes also cover a
  // null argument.
  char* data() { return body.empty() ? nullptr : body.data(); }
  int size() const { return static_cast<int>(body.size()); }
};

TEST(LibPrint, EachKindOfPacketWithoutHistory) {
  struct Case {
    Packet packet;
    const char* line;
  };
  // In the first case the three bytes after 27 01 are the composition offset: 0x0001F4 is 500, so
  // pts is 1000 + 500. The byte 2A splits into format 2 (MP3), rate 2 (22 kHz), 16 bits and mono.
  // Video of another codec, or cut before its offset is complete, becomes a DecodeError line
  // without pts. Type 0xF0 is negative as a signed char and must still print as two hex digits.
  std::vector<Case> cases = {
      {{9, 1000, Hex("27 01 00 01 F4")},
       "Video packet id=0/0.0/0.0, type=Video, dts=1000, pts=1500, ndiff=0, diff=0, size=5, H.264(Nalu,P/B)\n"},
      {{9, 0, Hex("17 00 00 00 00 01 64")},
       "Video packet id=0/0.0/0.0, type=Video, dts=0, pts=0, ndiff=0, diff=0, size=7, H.264(SH,I)\n"},
      {{8, 23, Hex("AF 01 21 00")},
       "Audio packet id=0/0.0/0.0, type=Audio, dts=23, pts=23, ndiff=0, diff=0, size=4, "
       "AAC(44KHz,16bit,Stereo,Raw)\n"},
      {{8, 0, Hex("2A")},
       "Audio packet id=0/0.0/0.0, type=Audio, dts=0, pts=0, ndiff=0, diff=0, size=1, "
       "MP3(22KHz,16bit,Mono,Unknown)\n"},
      {{9, 80, Hex("22 01 00")},
       "Rtmp packet id=0/0.0/0.0, type=Video, dts=80, ndiff=0, diff=0, size=3, DecodeError\n"},
      {{9, 80, Hex("27 01 00")},
       "Rtmp packet id=0/0.0/0.0, type=Video, dts=80, ndiff=0, diff=0, size=3, DecodeError\n"},
      {{9, 80, {}}, "Rtmp packet id=0/0.0/0.0, type=Video, dts=80, ndiff=0, diff=0, size=0, DecodeError\n"},
      {{20, 7, Hex("02 00 01 78")}, "Rtmp packet id=0/0.0/0.0, type=0x14, dts=7, pts=7, ndiff=0, diff=0, size=4\n"},
      {{static_cast<char>(0xF0), 7, {}},
       "Rtmp packet id=0/0.0/0.0, type=0xf0, dts=7, pts=7, ndiff=0, diff=0, size=0\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    Packet& p = c.packet;
    EXPECT_EQ(Printed([&] { return fr_print_packet_short(p.type, p.timestamp, p.data(), p.size()); }), c.line);
  }
}

TEST(LibPrint, DataPacketIsFollowedByItsValues) {
  using namespace amf0_bytes;
  // A value that does not decode ends the list.
  Bytes body = Cat({Str("onMetaData"), B({0x08, 0, 0, 0, 1}), Utf8("duration"), Num(2), ObjectEnd(), Num(1),
                    B({0x0F, 0x00})});
  FrLogRecorder log;
  const int size = static_cast<int>(body.size());
  const std::string out = Printed([&] { return fr_print_packet_short(18, 0, body.data(), size); });
  EXPECT_EQ(out, "Data packet id=0/0.0/0.0, type=Data, time=0, ndiff=0, diff=0, size=" + std::to_string(body.size()) +
                     "\n"
                     "String onMetaData\n"
                     "EcmaArray (1 items)\n"
                     "    Elem 'duration' Number 2.0\n"
                     "Number 1.0\n");

  // The whole string takes 1 + 2 + 10 = 13 bytes. With the last one gone the first value does not
  // decode, so the header line stands alone.
  Bytes cut = Str("onMetaData");
  cut.pop_back();
  EXPECT_EQ(Printed([&] { return fr_print_packet_short(18, 5, cut.data(), static_cast<int>(cut.size())); }),
            "Data packet id=0/0.0/0.0, type=Data, time=5, ndiff=0, diff=0, size=12\n");
}

TEST(LibPrint, HistoryGivesRateAndDifferences) {
  // The id field reads count / mean gap / packets per second. The span runs from the start to the
  // previous packet, not to now: 2000 ms / 50 = 40.0 and 1000 / 40 = 25.0; below, 297 / 3 = 99.0
  // and 1000 / 99 = 10.1. ndiff is the clock time since the previous packet, diff the step between
  // the two timestamps.
  FrFakeClock clock(1700000000000000);
  const int64_t now = 1700000000000;
  media_bytes::Data body = Hex("27 01 00 00 00 41");
  char* data = body.data();
  // 50 packets in the 2000 ms before the last one, which came 40 ms ago.
  EXPECT_EQ(Printed([&] { return fr_print_packet(9, 1000, data, 6, 960, now - 40, now - 2040, 50); }),
            "Video packet id=50/40.0/25.0, type=Video, dts=1000, pts=1000, ndiff=40, diff=40, size=6, "
            "H.264(Nalu,P/B)\n");
  // A timestamp that went back.
  EXPECT_EQ(Printed([&] { return fr_print_packet(9, 1000, data, 6, 1100, now - 3, now - 300, 3); }),
            "Video packet id=3/99.0/10.1, type=Video, dts=1000, pts=1000, ndiff=3, diff=-100, size=6, "
            "H.264(Nalu,P/B)\n");
  // Without a packet count the rate stays 0.
  EXPECT_EQ(Printed([&] { return fr_print_packet_basic(9, 1000, data, 6, 960, now - 12); }),
            "Video packet id=0/0.0/0.0, type=Video, dts=1000, pts=1000, ndiff=12, diff=40, size=6, H.264(Nalu,P/B)\n");
  // This variant gets no earlier clock time, so ndiff stays 0 while diff is still 1000 - 960.
  // Despite its name it prints a pts.
  EXPECT_EQ(Printed([&] { return fr_print_packet_nopts(9, 1000, data, 6, 960); }),
            "Video packet id=0/0.0/0.0, type=Video, dts=1000, pts=1000, ndiff=0, diff=40, size=6, H.264(Nalu,P/B)\n");
}

}  // namespace
