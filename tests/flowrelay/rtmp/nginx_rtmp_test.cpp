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
#include "flowrelay/rtmp/raw_client.h"

namespace {

using raw_client::Client;
using raw_client::kTimeoutUs;

int ServerPort() {
  const char* port = std::getenv("QX_RTMP_PORT");
  return port ? std::atoi(port) : 0;
}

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

  Client player(ServerPort());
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

  Client publisher(ServerPort());
  ASSERT_NO_FATAL_FAILURE(publisher.Open());
  int publish_stream = 0;
  ASSERT_NO_FATAL_FAILURE(publisher.Publish("cam1", &publish_stream));
  raw_client::MediaPayloads sent;
  ASSERT_NO_FATAL_FAILURE(publisher.SendTags(tags, publish_stream, &sent));
  ASSERT_GT(sent.audio.size(), 20u);
  ASSERT_GT(sent.video.size(), 20u);

  // A joining player gets each sequence header from nginx before the first frame, and may get
  // it once more as published: a repeat of the header is no loss.
  const std::vector<std::string>* expected[2] = {&sent.audio, &sent.video};
  size_t got[2] = {0, 0};
  for (int i = 0; i < 1000 && (got[0] < sent.audio.size() || got[1] < sent.video.size()); i++) {
    FrCommonMessage* msg = nullptr;
    ASSERT_EQ(player.protocol.recv_message(&msg), 0) << "audio " << got[0] << ", video " << got[1];
    std::unique_ptr<FrCommonMessage> held(msg);
    if (!msg->header.is_type_audio() && !msg->header.is_type_video()) continue;
    EXPECT_EQ(msg->header.msg_stream_id, play_stream);
    const int kind = msg->header.type_id - 8;
    const std::vector<std::string>& want = *expected[kind];
    const std::string payload(msg->payload, msg->size);
    if (got[kind] < want.size() && payload == want[got[kind]]) {
      got[kind]++;
    } else {
      EXPECT_TRUE(got[kind] > 0 && payload == want[0]) << "message " << i << " was not published";
    }
  }
  EXPECT_EQ(got[0], sent.audio.size());
  EXPECT_EQ(got[1], sent.video.size());

  // nginx's log echoes the connect fields it read.
  std::ifstream log_file(std::getenv("QX_RTMP_LOG"));
  const std::string log((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("connect: app='live' args='' flashver='WIN 15,0,0,239' swf_url='' tc_url='" + raw_client::TcUrl(ServerPort()) +
                     "' page_url='' acodecs=3575 vcodecs=252 object_encoding=0"),
            std::string::npos);
  EXPECT_NE(log.find("publish: name='cam1' args='' type=live"), std::string::npos);
  EXPECT_NE(log.find("play: name='cam1'"), std::string::npos);
}

}  // namespace
