// The bandwidth-test client of the client library against this stack's own server role on
// loopback: the test server of tests/peers runs the server's side of the test as a script.
#include "flowrelay/bandwidth_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/clock.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/rtmp_server.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp_context.h"
#include "peers/memory_transport.h"
#include "peers/rtmp_test_server.h"

namespace {

constexpr int kWaitMs = 20000;
const char kPublishData[] = "FR band check data from server's publishing......";

// What the server of the test sets and what it saw of the client.
struct ServerSide {
  // Left out of the start of publishing when negative.
  double duration_ms = 200;
  double limit_kbps = 1000000;
  // The client's commands in order, and the entry count of each of its publishing packets
  // (-1 for one whose entries are not "0", "1", ... holding the test text).
  std::vector<std::string> commands;
  std::vector<int> entries;
  // From sending the start of publishing to the client's stop, and the connection's received
  // bytes at the stop.
  int64_t publish_ms = 0;
  int64_t received_bytes = 0;
};

// The name of a client's command, and the entries of the data object that follows its null.
int ReadCommand(FrRtmpServer* server, std::string* name, int* entries) {
  for (;;) {
    FrCommonMessage* msg = nullptr;
    int ret = server->recv_message(&msg);
    if (ret != 0) return ret;
    FrAutoFree(FrCommonMessage, msg);
    if (!msg->header.is_type_amf0_command()) continue;
    FrStream s;
    s.attach(msg->payload, msg->size);
    double transaction_id = 0;
    if ((ret = fr_amf0_decode_string(&s, *name)) != 0 || (ret = fr_amf0_decode_number(&s, transaction_id)) != 0 ||
        (ret = fr_amf0_decode_null(&s)) != 0) {
      return ret;
    }
    *entries = 0;
    if (s.empty()) return 0;
    FrAmf0Any* data = nullptr;
    if ((ret = fr_amf0_decode_any(&s, &data)) != 0) return ret;
    FrAutoFree(FrAmf0Any, data);
    if (!data->is_object()) return ERROR_AMF0_DECODE;
    FrAmf0Object* o = data->as_object();
    *entries = o->count();
    for (int i = 0; i < o->count(); i++) {
      if (o->key_at(i) != std::to_string(i) || !o->value_at(i)->is_string() ||
          o->value_at(i)->as_string() != kPublishData) {
        *entries = -1;
      }
    }
    return 0;
  }
}

// Reads the client's commands up to the one named; publishing data on the way is counted.
int Await(FrRtmpServer* server, ServerSide* side, const std::string& awaited) {
  for (;;) {
    std::string name;
    int entries = 0;
    int ret = ReadCommand(server, &name, &entries);
    if (ret != 0) return ret;
    side->commands.push_back(name);
    if (name == "onFrBandCheckPublishing") side->entries.push_back(entries);
    if (name == awaited) return 0;
  }
}

int Send(FrRtmpServer* server, FrBandwidthPacket* packet) { return server->send_packet_then_free(packet, 0); }

// The server's side of the test, with play data between the start and the stop of playing.
int RunServerSide(FrRtmpServer* server, ServerSide* side) {
  int ret = 0;
  if ((ret = Send(server, FrBandwidthPacket::make_start_play_bytes())) != 0) return ret;
  if ((ret = Await(server, side, "onFrBandCheckStartingPlayBytes")) != 0) return ret;
  // Play data, and messages of other kinds that the client's wait drops.
  for (int i = 0; i < 3; i++) {
    FrBandwidthPacket* playing = FrBandwidthPacket::make_playing();
    playing->data->set("0", FrAmf0Any::new_string(std::string(4000, 'p').c_str()));
    if ((ret = Send(server, playing)) != 0) return ret;
  }
  FrSharedPtrMessage* video = nullptr;
  if ((ret = fr_make_rtmp_message_or_free(FR_MSG_VIDEO, 40, new char[5](), 5, 1, &video)) != 0 ||
      (ret = server->send_message_then_free(video, 1)) != 0) {
    return ret;
  }
  FrOnStatusCallPacket* status = new FrOnStatusCallPacket();
  status->data->set("code", FrAmf0Any::new_string("NetStream.Play.Start"));
  if ((ret = server->send_packet_then_free(status, 1)) != 0) return ret;
  if ((ret = Send(server, FrBandwidthPacket::make_stop_play_bytes())) != 0) return ret;
  if ((ret = Await(server, side, "onFrBandCheckStoppedPlayBytes")) != 0) return ret;

  FrBandwidthPacket* start = FrBandwidthPacket::make_start_publish_bytes();
  if (side->duration_ms >= 0) start->data->set("duration_ms", FrAmf0Any::new_number(side->duration_ms));
  start->data->set("limit_kbps", FrAmf0Any::new_number(side->limit_kbps));
  const auto publish_start = std::chrono::steady_clock::now();
  if ((ret = Send(server, start)) != 0) return ret;
  if ((ret = Await(server, side, "onFrBandCheckStartingPublishBytes")) != 0) return ret;
  if ((ret = Await(server, side, "onFrBandCheckStopPublishBytes")) != 0) return ret;
  side->publish_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - publish_start).count();
  side->received_bytes = server->get_recv_bytes();
  if ((ret = Send(server, FrBandwidthPacket::make_stop_publish_bytes())) != 0) return ret;
  if ((ret = Await(server, side, "onFrBandCheckStoppedPublishBytes")) != 0) return ret;

  FrBandwidthPacket* finished = FrBandwidthPacket::make_finished();
  finished->data->set("code", FrAmf0Any::new_number(0));
  finished->data->set("play_kbps", FrAmf0Any::new_number(1234.9));
  finished->data->set("publish_kbps", FrAmf0Any::new_number(560));
  finished->data->set("play_bytes", FrAmf0Any::new_number(12000));
  finished->data->set("publish_bytes", FrAmf0Any::new_number(90000.5));
  finished->data->set("play_time", FrAmf0Any::new_number(310));
  if ((ret = Send(server, finished)) != 0) return ret;
  return Await(server, side, "finalClientPacket");
}

struct Results {
  int64_t start_time = -1, end_time = -1;
  int play_kbps = -1, publish_kbps = -1, play_bytes = -1, publish_bytes = -1, play_duration = -1,
      publish_duration = -1;
};

class BandwidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetScript([this](FrRtmpServer* s, rtmp_test::Session*) { return RunServerSide(s, &side); });
    ASSERT_EQ(server.Start(), 0);
    rtmp = fr_conn_open(("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/bandwidth/test").c_str());
    ASSERT_NE(rtmp, nullptr);
    fr_conn_set_timeouts(rtmp, 5000, 5000);
    ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  }
  void TearDown() override { fr_conn_close(rtmp); }

  int Check(Results* r) {
    return fr_conn_check_bandwidth(rtmp, &r->start_time, &r->end_time, &r->play_kbps, &r->publish_kbps,
                                   &r->play_bytes, &r->publish_bytes, &r->play_duration, &r->publish_duration);
  }

  ServerSide side;
  rtmp_test::TestServer server;
  Context* rtmp = nullptr;
};

TEST_F(BandwidthTest, RunsTheTestAndReadsTheReport) {
  char server_ip[128], server_name[128], primary[128], authors[128], version[32];
  int id = -1, pid = -1;
  ASSERT_EQ(fr_conn_send_connect_info(rtmp, server_ip, server_name, primary, authors, version, &id, &pid), 0);
  EXPECT_STREQ(server_ip, "127.0.0.1");
  EXPECT_STREQ(server_name, "flowrelay/2.0.268");
  EXPECT_STREQ(primary, "flowrelay/2");
  EXPECT_STREQ(authors, "the flowrelay developers");
  EXPECT_STREQ(version, "2.0.268");
  EXPECT_EQ(pid, getpid());

  Results r;
  ASSERT_EQ(Check(&r), 0);
  ASSERT_TRUE(server.WaitForDone(1, kWaitMs));
  EXPECT_EQ(server.Sessions().at(0).result, 0);
  EXPECT_EQ(r.play_kbps, 1234);
  EXPECT_EQ(r.publish_kbps, 560);
  EXPECT_EQ(r.play_bytes, 12000);
  EXPECT_EQ(r.publish_bytes, 90000);
  EXPECT_EQ(r.play_duration, 310);
  EXPECT_EQ(r.publish_duration, 0);
  EXPECT_GE(r.end_time - r.start_time, 200);

  // Publishing data back to back, since the limit is far above what loopback carries in the
  // time: each packet two entries longer than the last.
  ASSERT_GE(side.entries.size(), 2u);
  for (size_t i = 0; i < side.entries.size(); i++) EXPECT_EQ(side.entries[i], static_cast<int>(2 * i + 1));
  std::vector<std::string> expected = {"onFrBandCheckStartingPlayBytes", "onFrBandCheckStoppedPlayBytes",
                                       "onFrBandCheckStartingPublishBytes"};
  expected.insert(expected.end(), side.entries.size(), "onFrBandCheckPublishing");
  expected.insert(expected.end(), {"onFrBandCheckStopPublishBytes", "onFrBandCheckStoppedPublishBytes",
                                   "finalClientPacket"});
  EXPECT_EQ(side.commands, expected);
}

// Above the limit the client sleeps in 100 ms steps until the average rate since the start of
// publishing, of all it has sent on the connection, comes down to the limit: the 3 KiB of the
// handshake alone take 240 ms at 100 kbps. The stop that follows adds a few bytes.
TEST_F(BandwidthTest, PublishingKeepsToTheLimit) {
  side.duration_ms = 100;
  side.limit_kbps = 100;
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  Results r;
  ASSERT_EQ(Check(&r), 0);
  ASSERT_FALSE(side.entries.empty());
  EXPECT_GE(side.publish_ms * 100, (side.received_bytes - 100) * 8);
  EXPECT_GE(side.publish_ms, 240);
}

TEST_F(BandwidthTest, NoDurationFailsAfterThePlayPhase) {
  side.duration_ms = -1;
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  Results r;
  FrLogRecorder log;
  EXPECT_EQ(Check(&r), ERROR_BANDWIDTH_ARGS);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"server must specifies the duration, ret=2025"});
  // The start time is the one output written before the failure.
  EXPECT_GT(r.start_time, 0);
  EXPECT_EQ(r.end_time, 0);
  EXPECT_EQ(r.play_kbps, 0);
  EXPECT_EQ(r.publish_duration, 0);
  fr_conn_close(rtmp);
  rtmp = nullptr;
  ASSERT_TRUE(server.WaitForDone(1, kWaitMs));
  EXPECT_EQ(side.commands, (std::vector<std::string>{"onFrBandCheckStartingPlayBytes", "onFrBandCheckStoppedPlayBytes",
                                                     "onFrBandCheckStartingPublishBytes"}));
}

// Readings of a clock that the test scripts, one per read, the last one repeated.
std::vector<int64_t> g_clock_us;
size_t g_clock_reads = 0;

bool ScriptedClock(int64_t* now_us) {
  *now_us = g_clock_us[std::min(g_clock_reads++, g_clock_us.size() - 1)];
  return true;
}

// A clock stepping back to the start of publishing while the client waits for its rate to come
// down leaves no time to divide by: the rate is unknown then, and publishing goes on.
TEST(BandwidthClient, AClockSteppingBackDoesNotStopPublishing) {
  const int64_t start = 1700000000LL * 1000 * 1000;
  g_clock_us = {start, start + 5000, start, start + 20000, start + 10000000};
  g_clock_reads = 0;
  FrClockSource saved = fr_set_clock_source(ScriptedClock);
  MemoryTransport io;
  FrRtmpClient client(&io);
  FrBandwidthClient bandwidth;
  bandwidth.bind_client(&client);
  EXPECT_EQ(bandwidth.publish_phase(10, 1), 0);
  fr_set_clock_source(saved);
  EXPECT_EQ(g_clock_reads, 5u);
  // Two publishing packets, of one and three entries, each entry's text ending in six dots.
  const std::string& sent = io.Sent();
  size_t packets = 0;
  for (size_t at = sent.find("onFrBandCheckPublishing"); at != std::string::npos;
       at = sent.find("onFrBandCheckPublishing", at + 1)) {
    packets++;
  }
  EXPECT_EQ(packets, 2u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '.'), 4 * 6);
}

}  // namespace
