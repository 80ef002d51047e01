// The server role on loopback (the test server of tests/peers) with clients that run in this
// process too, so that both builds run it: a scripted client for the order that no stock client
// sends, and nginx (started by with_nginx_rtmp.sh) relaying a published stream with its "push".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/raw_client.h"
#include "peers/rtmp_test_server.h"

namespace {

constexpr int kWaitMs = 15000;

std::vector<fixtures::FlvTag> FixtureTags() {
  return fixtures::ReadFlvTags(fixtures::FixturePath("rtmp_av_320x240.flv"));
}

// The fixture's tags with every tenth video frame grown to 350 KB, as key frames of a
// detailed picture are.
std::vector<fixtures::FlvTag> WithLargeFrames(std::vector<fixtures::FlvTag> tags) {
  int videos = 0;
  for (fixtures::FlvTag& tag : tags) {
    if (tag.type == 9 && videos++ % 10 == 0) {
      tag.body += wire::Payload(350000 - static_cast<int>(tag.body.size()), videos);
    }
  }
  return tags;
}

raw_client::MediaPayloads Received(const rtmp_test::Session& session) {
  raw_client::MediaPayloads out;
  for (const rtmp_test::Media& m : session.media) out.Add(fixtures::FlvTag{m.type, m.timestamp, m.body});
  return out;
}

// "createStream" before "FCPublish": the server answers both while it identifies the client.
TEST(RtmpServerRelay, ScriptedClientCreatesTheStreamBeforeFCPublish) {
  const std::vector<fixtures::FlvTag> tags = FixtureTags();
  ASSERT_GT(tags.size(), 50u);
  rtmp_test::TestServer server;
  ASSERT_EQ(server.Start(), 0);

  raw_client::MediaPayloads sent;
  {
    raw_client::Client client(server.Port());
    ASSERT_NO_FATAL_FAILURE(client.Open());
    int stream_id = 0;
    ASSERT_NO_FATAL_FAILURE(client.CreateStream(2, &stream_id));
    EXPECT_EQ(stream_id, 1);
    FrFMLEStartPacket* fc_publish = FrFMLEStartPacket::make_fc_publish("cam");
    fc_publish->transaction_id = 3;
    ASSERT_EQ(client.protocol.send_packet_then_free(fc_publish, 0), 0);
    FrCommonMessage* msg = nullptr;
    FrFMLEStartResPacket* res = nullptr;
    ASSERT_EQ(client.protocol.expect_packet(&msg, &res), 0);
    EXPECT_EQ(res->transaction_id, 3);
    delete msg;
    delete res;

    FrPublishPacket* publish = new FrPublishPacket();
    publish->stream_name = "cam";
    ASSERT_EQ(client.protocol.send_packet_then_free(publish, stream_id), 0);
    ASSERT_NO_FATAL_FAILURE(client.AwaitStatus("NetStream.Publish.Start"));
    ASSERT_NO_FATAL_FAILURE(client.SendTags(tags, stream_id, &sent));

    FrFMLEStartPacket* unpublish = FrFMLEStartPacket::make_fc_publish("cam");
    unpublish->command_name = "FCUnpublish";
    unpublish->transaction_id = 5;
    ASSERT_EQ(client.protocol.send_packet_then_free(unpublish, 0), 0);
    ASSERT_NO_FATAL_FAILURE(client.AwaitStatus("NetStream.Unpublish.Success"));
  }
  ASSERT_TRUE(server.WaitForDone(1, kWaitMs));
  const rtmp_test::Session session = server.Sessions().at(0);
  EXPECT_EQ(session.app, "live");
  EXPECT_EQ(session.tc_url, raw_client::TcUrl(server.Port()));
  EXPECT_EQ(session.type, FrClientHaivisionPublish);
  EXPECT_EQ(session.stream, "cam");
  EXPECT_EQ(session.commands, std::vector<std::string>{"FCUnpublish"});
  EXPECT_EQ(session.result, ERROR_SOCKET_RECV);
  const raw_client::MediaPayloads received = Received(session);
  EXPECT_EQ(received.audio, sent.audio);
  EXPECT_EQ(received.video, sent.video);
}

// nginx relays with "connect", "createStream" and "publish": the flash publisher's order.
TEST(RtmpServerRelay, NginxPushesAPublishedStream) {
  const char* push_port = std::getenv("QX_RTMP_PUSH_PORT");
  const char* nginx_port = std::getenv("QX_RTMP_PORT");
  ASSERT_TRUE(push_port && nginx_port) << "run under tests/peers/with_nginx_rtmp.sh";
  const std::vector<fixtures::FlvTag> tags = FixtureTags();
  rtmp_test::TestServer server;
  ASSERT_EQ(server.Start(std::atoi(push_port)), 0);

  raw_client::MediaPayloads sent;
  {
    raw_client::Client publisher(std::atoi(nginx_port));
    publisher.app = "push";
    ASSERT_NO_FATAL_FAILURE(publisher.Open());
    int stream_id = 0;
    ASSERT_NO_FATAL_FAILURE(publisher.Publish("cam1", &stream_id));
    // nginx relays only what arrives once its relay is publishing.
    ASSERT_TRUE(server.WaitForPublishing("cam1", kWaitMs));
    ASSERT_NO_FATAL_FAILURE(publisher.SendTags(tags, stream_id, &sent));
  }
  ASSERT_TRUE(server.WaitForDone(1, kWaitMs));
  const rtmp_test::Session session = server.Sessions().at(0);
  EXPECT_EQ(session.app, "relay");
  EXPECT_EQ(session.type, FrClientFlashPublish);
  EXPECT_EQ(session.stream, "cam1");
  EXPECT_EQ(session.result, ERROR_SOCKET_RECV);
  const raw_client::MediaPayloads received = Received(session);
  EXPECT_EQ(received.audio, sent.audio);
  EXPECT_EQ(received.video, sent.video);
}

// Chunks of 1 MiB carry the 350 KB frames whole: from a publisher straight to the server role,
// and from nginx set to that chunk size relaying a stream to it.
TEST(RtmpServerRelay, ChunksOf1MiBWithFramesOf350KB) {
  const char* push_port = std::getenv("QX_RTMP_BIG_CHUNK_PUSH_PORT");
  const char* nginx_port = std::getenv("QX_RTMP_BIG_CHUNK_PORT");
  ASSERT_TRUE(push_port && nginx_port) << "run under tests/peers/with_nginx_rtmp.sh";
  const std::vector<fixtures::FlvTag> tags = WithLargeFrames(FixtureTags());
  for (bool through_nginx : {false, true}) {
    SCOPED_TRACE(through_nginx ? "through nginx" : "straight");
    FrLogRecorder log;
    rtmp_test::TestServer server;
    ASSERT_EQ(server.Start(through_nginx ? std::atoi(push_port) : 0), 0);
    raw_client::MediaPayloads sent;
    {
      raw_client::Client publisher(through_nginx ? std::atoi(nginx_port) : server.Port());
      publisher.app = through_nginx ? "push" : "live";
      ASSERT_NO_FATAL_FAILURE(publisher.Open());
      int stream_id = 0;
      ASSERT_NO_FATAL_FAILURE(publisher.Publish("big", &stream_id));
      if (through_nginx) {
        ASSERT_TRUE(server.WaitForPublishing("big", kWaitMs));
      } else {
        ASSERT_NO_FATAL_FAILURE(publisher.SetChunkSize(1 << 20));
      }
      ASSERT_NO_FATAL_FAILURE(publisher.SendTags(tags, stream_id, &sent, through_nginx ? 60000 : 1 << 20));
    }
    ASSERT_TRUE(server.WaitForDone(1, kWaitMs));
    const rtmp_test::Session session = server.Sessions().at(0);
    EXPECT_EQ(session.stream, "big");
    EXPECT_EQ(session.result, ERROR_SOCKET_RECV);
    const raw_client::MediaPayloads received = Received(session);
    EXPECT_EQ(received.audio, sent.audio);
    EXPECT_TRUE(received.video == sent.video) << received.video.size() << " of " << sent.video.size() << " frames";
    // The server role's settings line (it sends 4096): the peer did send chunks of 1 MiB.
    const std::vector<std::string> notes = log.Texts("trace");
    const std::string settings = "in.chunk=1048576, out.chunk=4096";
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
      return note.size() > settings.size() && note.substr(note.size() - settings.size()) == settings;
    }));
  }
}

}  // namespace
