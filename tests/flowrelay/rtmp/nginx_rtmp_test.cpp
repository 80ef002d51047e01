// The protocol against nginx's RTMP module on loopback (started by with_nginx_rtmp.sh): the
// plain handshake, then a publish of real FLV tags and a play of them back, as raw messages
// and packets over this stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "peers/loopback_transport.h"

namespace {

constexpr int64_t kTimeoutUs = 5000000;

int ServerPort() {
  const char* port = std::getenv("QX_RTMP_PORT");
  return port ? std::atoi(port) : 0;
}

std::string TcUrl() { return "rtmp://127.0.0.1:" + std::to_string(ServerPort()) + "/live"; }

// The status code of an "onStatus" call, or empty for any other packet.
std::string StatusCode(FrPacket* packet) {
  FrCallPacket* call = dynamic_cast<FrCallPacket*>(packet);
  if (call == nullptr || call->command_name != "onStatus" || call->arguments == nullptr) return "";
  FrAmf0Object* info = call->arguments->as_object();
  FrAmf0Any* code = info ? info->get_if_string("code") : nullptr;
  return code ? code->as_string() : "";
}

// One client connection: transport, handshake and chunk protocol.
class Client {
 public:
  // Connects, shakes hands and connects to application "live".
  void Open() {
    ASSERT_EQ(io.Connect(ServerPort()), 0);
    io.set_recv_timeout(kTimeoutUs);
    io.set_send_timeout(kTimeoutUs);
    FrHandshakeBytes hs;
    FrSimpleHandshake handshake;
    ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);

    FrConnectAppPacket* connect = new FrConnectAppPacket();
    FrAmf0Object* o = connect->command_object;
    o->set("app", FrAmf0Any::new_string("live"));
    o->set("flashVer", FrAmf0Any::new_string("WIN 15,0,0,239"));
    o->set("swfUrl", FrAmf0Any::new_string(""));
    o->set("tcUrl", FrAmf0Any::new_string(TcUrl().c_str()));
    o->set("fpad", FrAmf0Any::new_boolean(false));
    o->set("capabilities", FrAmf0Any::new_number(239));
    o->set("audioCodecs", FrAmf0Any::new_number(3575));
    o->set("videoCodecs", FrAmf0Any::new_number(252));
    o->set("videoFunction", FrAmf0Any::new_number(1));
    o->set("pageUrl", FrAmf0Any::new_string(""));
    o->set("objectEncoding", FrAmf0Any::new_number(0));
    ASSERT_EQ(protocol.send_packet_then_free(connect, 0), 0);
    FrSetWindowAckSizePacket* window = new FrSetWindowAckSizePacket();
    window->ack_window_size = 2500000;
    ASSERT_EQ(protocol.send_packet_then_free(window, 0), 0);

    FrCommonMessage* msg = nullptr;
    FrConnectAppResPacket* res = nullptr;
    ASSERT_EQ(protocol.expect_packet(&msg, &res), 0);
    std::unique_ptr<FrCommonMessage> held_msg(msg);
    std::unique_ptr<FrConnectAppResPacket> held_res(res);
    FrAmf0Any* code = res->info->get_if_string("code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->as_string(), "NetConnection.Connect.Success");
  }

  // Sends createStream with this transaction id and gives the stream id of the answer.
  void CreateStream(double transaction_id, int* stream_id) {
    FrCreateStreamPacket* create = new FrCreateStreamPacket();
    create->transaction_id = transaction_id;
    ASSERT_EQ(protocol.send_packet_then_free(create, 0), 0);
    FrCommonMessage* msg = nullptr;
    FrCreateStreamResPacket* res = nullptr;
    ASSERT_EQ(protocol.expect_packet(&msg, &res), 0);
    *stream_id = static_cast<int>(res->stream_id);
    delete msg;
    delete res;
  }

  // Receives until an "onStatus" with this code; what comes before it is dropped.
  void AwaitStatus(const std::string& code) {
    for (int i = 0; i < 100; i++) {
      FrCommonMessage* msg = nullptr;
      ASSERT_EQ(protocol.recv_message(&msg), 0) << "waiting for " << code;
      std::unique_ptr<FrCommonMessage> held(msg);
      FrPacket* packet = nullptr;
      ASSERT_EQ(protocol.decode_message(msg, &packet, nullptr), 0);
      std::unique_ptr<FrPacket> held_packet(packet);
      if (StatusCode(packet) == code) return;
    }
    FAIL() << "no " << code;
  }

  LoopbackTransport io;
  FrProtocol protocol{&io};
};

class NginxRtmp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ServerPort(), 0) << "run under tests/peers/with_nginx_rtmp.sh"; }
};

TEST_F(NginxRtmp, PlainHandshake) {
  LoopbackTransport io;
  ASSERT_EQ(io.Connect(ServerPort()), 0);
  io.set_recv_timeout(kTimeoutUs);
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);
  EXPECT_EQ(hs.s0s1s2[0], 3);
  // nginx answers with S2 = C1.
  EXPECT_EQ(std::memcmp(hs.s0s1s2 + FR_HANDSHAKE_C0C1_SIZE, hs.c0c1 + 1, FR_HANDSHAKE_C2_SIZE), 0);
  EXPECT_EQ(io.get_recv_bytes(), FR_HANDSHAKE_S0S1S2_SIZE);
  EXPECT_EQ(io.get_send_bytes(), FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE);
}

// A player joins first; a publisher sends the fixture's tags, the first half at the default chunk
// size of 128, the rest at 60000. The player, which nginx sends chunks of 4096, gets every audio
// and video payload back intact and in order.
TEST_F(NginxRtmp, PublishedTagsPlayBackIntact) {
  const std::vector<fixtures::FlvTag> tags = fixtures::ReadFlvTags(fixtures::FixturePath("rtmp_av_320x240.flv"));
  ASSERT_GT(tags.size(), 50u);

  Client player;
  ASSERT_NO_FATAL_FAILURE(player.Open());
  int play_stream = 0;
  ASSERT_NO_FATAL_FAILURE(player.CreateStream(2, &play_stream));
  FrPlayPacket* play = new FrPlayPacket();
  play->stream_name = "cam1";
  ASSERT_EQ(player.protocol.send_packet_then_free(play, play_stream), 0);
  FrUserControlPacket* buffer = new FrUserControlPacket();
  buffer->event_type = 3;
  buffer->event_data = play_stream;
  buffer->buffer_length_ms = 1000;
  ASSERT_EQ(player.protocol.send_packet_then_free(buffer, 0), 0);
  ASSERT_NO_FATAL_FAILURE(player.AwaitStatus("NetStream.Play.Start"));

  Client publisher;
  ASSERT_NO_FATAL_FAILURE(publisher.Open());
  ASSERT_EQ(publisher.protocol.send_packet_then_free(FrFMLEStartPacket::make_release_stream("cam1"), 0), 0);
  ASSERT_EQ(publisher.protocol.send_packet_then_free(FrFMLEStartPacket::make_fc_publish("cam1"), 0), 0);
  int publish_stream = 0;
  ASSERT_NO_FATAL_FAILURE(publisher.CreateStream(4, &publish_stream));
  FrPublishPacket* publish = new FrPublishPacket();
  publish->stream_name = "cam1";
  ASSERT_EQ(publisher.protocol.send_packet_then_free(publish, publish_stream), 0);
  ASSERT_NO_FATAL_FAILURE(publisher.AwaitStatus("NetStream.Publish.Start"));

  // Payloads sent, per kind: nginx keeps the order of each kind, not the order between them.
  std::vector<std::string> sent[2];
  for (size_t i = 0; i < tags.size(); i++) {
    const fixtures::FlvTag& tag = tags[i];
    if (i == tags.size() / 2) {
      FrSetChunkSizePacket* size = new FrSetChunkSizePacket();
      size->chunk_size = 60000;
      ASSERT_EQ(publisher.protocol.send_packet_then_free(size, 0), 0);
    }
    char* data = new char[tag.body.size()];
    std::memcpy(data, tag.body.data(), tag.body.size());
    FrSharedPtrMessage* msg = nullptr;
    ASSERT_EQ(fr_make_rtmp_message_or_free(tag.type, tag.timestamp, data, static_cast<int>(tag.body.size()),
                                           publish_stream, &msg),
              0);
    ASSERT_EQ(publisher.protocol.send_message_then_free(msg, publish_stream), 0);
    if (tag.type == 8 || tag.type == 9) sent[tag.type - 8].push_back(tag.body);
  }
  ASSERT_GT(sent[0].size(), 20u);
  ASSERT_GT(sent[1].size(), 20u);

  // A joining player gets each sequence header from nginx before the first frame, and may get
  // it once more as published: a repeat of the header is no loss.
  size_t got[2] = {0, 0};
  for (int i = 0; i < 1000 && (got[0] < sent[0].size() || got[1] < sent[1].size()); i++) {
    FrCommonMessage* msg = nullptr;
    ASSERT_EQ(player.protocol.recv_message(&msg), 0) << "audio " << got[0] << ", video " << got[1];
    std::unique_ptr<FrCommonMessage> held(msg);
    if (!msg->header.is_type_audio() && !msg->header.is_type_video()) continue;
    EXPECT_EQ(msg->header.msg_stream_id, play_stream);
    const int kind = msg->header.type_id - 8;
    const std::string payload(msg->payload, msg->size);
    if (got[kind] < sent[kind].size() && payload == sent[kind][got[kind]]) {
      got[kind]++;
    } else {
      EXPECT_TRUE(got[kind] > 0 && payload == sent[kind][0]) << "message " << i << " was not published";
    }
  }
  EXPECT_EQ(got[0], sent[0].size());
  EXPECT_EQ(got[1], sent[1].size());

  // nginx's log echoes the connect fields it read.
  std::ifstream log_file(std::getenv("QX_RTMP_LOG"));
  const std::string log((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("connect: app='live' args='' flashver='WIN 15,0,0,239' swf_url='' tc_url='" + TcUrl() +
                     "' page_url='' acodecs=3575 vcodecs=252 object_encoding=0"),
            std::string::npos);
  EXPECT_NE(log.find("publish: name='cam1' args='' type=live"), std::string::npos);
  EXPECT_NE(log.find("play: name='cam1'"), std::string::npos);
}

}  // namespace
