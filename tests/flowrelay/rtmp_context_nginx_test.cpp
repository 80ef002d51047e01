// The client library's connection against nginx's RTMP module on loopback (started by
// tests/peers/with_nginx_rtmp.sh), in both builds: from an RTMP URL a handle connects,
// publishes the FLV fixture's tags and plays them back; nginx's control messages, a missing
// application and a shutdown from another thread.
#include "flowrelay/rtmp_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "flowrelay/blocked_call.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/received_packet.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/socket_stream.h"

namespace {

using blocked_call::Clock;
using blocked_call::ExpectShutdownEnds;
using blocked_call::MsSince;

std::string Url(const std::string& app_and_stream) {
  const char* port = std::getenv("QX_RTMP_PORT");
  return "rtmp://127.0.0.1:" + std::string(port ? port : "0") + "/" + app_and_stream;
}

// Receives until a command that names this status code; false on an error or after 100 packets.
bool AwaitStatus(Context* rtmp, const std::string& code) {
  for (int i = 0; i < 100; i++) {
    const ReceivedPacket p = Receive(rtmp);
    if (p.ret != 0) return false;
    if (p.type == FR_MSG_AMF0_COMMAND && p.data.find(code) != std::string::npos) return true;
  }
  return false;
}

// Opened, connected and with both time-outs set, as the endpoints do it.
Context* Connect(const std::string& url, int timeout_ms = 2000) {
  Context* rtmp = fr_conn_open(url.c_str());
  EXPECT_NE(rtmp, nullptr);
  if (rtmp == nullptr) return nullptr;
  fr_conn_set_timeouts(rtmp, timeout_ms, timeout_ms);
  EXPECT_EQ(fr_conn_open_transport(rtmp), 0);
  EXPECT_EQ(fr_conn_send_connect(rtmp), 0);
  return rtmp;
}

class NginxContext : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("QX_RTMP_PORT"), nullptr) << "run under tests/peers/with_nginx_rtmp.sh"; }
};

// A player plays first; a publisher then sends every tag of the fixture. The player gets every
// audio and video payload in order (a sequence header nginx repeats for a joining player is no
// loss), each an array it owns.
TEST_F(NginxContext, PublishesAndPlaysFromAnRtmpUrl) {
  const std::vector<fixtures::FlvTag> tags = fixtures::ReadFlvTags(fixtures::FixturePath("rtmp_av_320x240.flv"));
  ASSERT_GT(tags.size(), 50u);
  FrLogRecorder log;

  Context* player = Connect(Url("live/ctx1"));
  ASSERT_EQ(fr_conn_begin_play(player), 0);
  EXPECT_EQ(player->stream_id, 1);
  ASSERT_TRUE(AwaitStatus(player, "NetStream.Play.Start"));

  Context* publisher = fr_conn_open(Url("live/ctx1").c_str());
  fr_conn_set_timeouts(publisher, 2000, 2000);
  ASSERT_EQ(fr_conn_open_transport(publisher), 0);
  char ip[128], server[128], primary[128], authors[128], version[32];
  int id = -1, pid = -1;
  ASSERT_EQ(fr_conn_send_connect_info(publisher, ip, server, primary, authors, version, &id, &pid), 0);
  EXPECT_STREQ(version, "");
  EXPECT_EQ(id, 0);
  ASSERT_EQ(fr_conn_begin_publish(publisher), 0);
  ASSERT_TRUE(AwaitStatus(publisher, "NetStream.Publish.Start"));

  std::vector<std::string> sent[2];
  for (const fixtures::FlvTag& tag : tags) {
    char* data = new char[tag.body.size()];
    std::memcpy(data, tag.body.data(), tag.body.size());
    FrSharedPtrMessage* msg = nullptr;
    ASSERT_EQ(fr_make_rtmp_message_or_free(tag.type, tag.timestamp, data, static_cast<int>(tag.body.size()),
                                           publisher->stream_id, &msg),
              0);
    ASSERT_EQ(publisher->client->send_message_then_free(msg, publisher->stream_id), 0);
    if (tag.type == 8 || tag.type == 9) sent[tag.type - 8].push_back(tag.body);
  }

  size_t got[2] = {0, 0};
  for (int i = 0; i < 2000 && (got[0] < sent[0].size() || got[1] < sent[1].size()); i++) {
    const ReceivedPacket p = Receive(player);
    ASSERT_EQ(p.ret, 0) << "audio " << got[0] << ", video " << got[1];
    if (p.type != 8 && p.type != 9) continue;
    const int kind = p.type - 8;
    if (got[kind] < sent[kind].size() && p.data == sent[kind][got[kind]]) {
      got[kind]++;
    } else {
      EXPECT_TRUE(got[kind] > 0 && p.data == sent[kind][0]) << "packet " << i << " was not published";
    }
  }
  EXPECT_EQ(got[0], sent[0].size());
  EXPECT_EQ(got[1], sent[1].size());

  // Both sides took nginx's window and chunk size; the player sends chunks of 60000, the
  // publisher keeps the first size, as the live-encoder sequence sets none.
  const std::vector<std::string> traces = log.Texts("trace");
  for (const char* settings : {"protocol in.buffer=0, in.ack=5000000, out.ack=2500000, in.chunk=4096, out.chunk=60000",
                               "protocol in.buffer=0, in.ack=5000000, out.ack=2500000, in.chunk=4096, out.chunk=128"}) {
    EXPECT_EQ(std::count(traces.begin(), traces.end(), settings), 1) << settings;
  }
  fr_conn_close(publisher);
  fr_conn_close(player);
}

// What nginx sends after "connect" comes out packet by packet: the window size, the peer
// bandwidth and the chunk size, then the answer.
TEST_F(NginxContext, NginxsControlMessagesComeOutAsPackets) {
  Context* rtmp = fr_conn_open(Url("live/ctx2").c_str());
  fr_conn_set_timeouts(rtmp, 2000, 2000);
  ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  FrConnectAppPacket* connect = new FrConnectAppPacket();
  connect->command_object->set("app", FrAmf0Any::new_string("live"));
  connect->command_object->set("tcUrl", FrAmf0Any::new_string(rtmp->tcUrl.c_str()));
  ASSERT_EQ(rtmp->client->send_packet_then_free(connect, 0), 0);
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 10; i++) {
    const ReceivedPacket p = Receive(rtmp);
    ASSERT_EQ(p.ret, 0);
    got.emplace_back(p.type, p.data);
    if (p.type == FR_MSG_AMF0_COMMAND) break;
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(5, std::string("\x00\x4C\x4B\x40", 4)));
  EXPECT_EQ(got[1], std::make_pair(6, std::string("\x00\x4C\x4B\x40\x02", 5)));
  EXPECT_EQ(got[2], std::make_pair(1, std::string("\x00\x00\x10\x00", 4)));
  EXPECT_NE(got[3].second.find("NetConnection.Connect.Success"), std::string::npos);
  fr_conn_close(rtmp);
}

// nginx closes the connection of a client that names an application it does not have; that
// is a closed connection at once, not a wait for the time-out.
TEST_F(NginxContext, AnApplicationNginxDoesNotHaveClosesTheConnection) {
  Context* rtmp = fr_conn_open(Url("nosuchapp/s").c_str());
  fr_conn_set_timeouts(rtmp, 2000, 2000);
  ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  const Clock::time_point start = Clock::now();
  const int ret = fr_conn_send_connect(rtmp);
  EXPECT_TRUE(ret == ERROR_SOCKET_RECV || ret == ERROR_SOCKET_SEND) << ret;
  EXPECT_LT(MsSince(start), 1500);
  fr_conn_close(rtmp);
}

// A player of a stream nobody publishes waits without a time-out; the shutdown of another
// thread ends its receive.
TEST_F(NginxContext, AShutdownEndsAPlayerWaitingForAStreamNobodyPublishes) {
  Context* rtmp = Connect(Url("live/nobody"));
  ASSERT_EQ(fr_conn_begin_play(rtmp), 0);
  fr_conn_set_timeouts(rtmp, -1, -1);
  auto reader = std::async(std::launch::async, [rtmp] {
    for (;;) {
      const ReceivedPacket p = Receive(rtmp);
      if (p.ret != 0) return p.ret;
    }
  });
  ExpectShutdownEnds(reader, 500, [rtmp] { return fr_conn_shutdown(rtmp); }, ERROR_SOCKET_RECV);
  fr_conn_close(rtmp);
}

}  // namespace
