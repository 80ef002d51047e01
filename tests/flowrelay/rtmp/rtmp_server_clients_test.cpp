// Stock RTMP clients against the test server of tests/peers on loopback: ffmpeg publishing (the
// live encoder's order), ffmpeg and rtmpdump playing. What the players wrote is read by ffprobe,
// not judged by their exit codes (rtmpdump exits 2 after a complete download). Linux only: the
// test starts the clients as processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "fixtures/scratch_file.h"
#include "flowrelay/media/error.h"
#include "peers/rtmp_test_server.h"

namespace {

constexpr int kWaitMs = 20000;

std::string FixturePath() { return fixtures::FixturePath("rtmp_av_320x240.flv"); }

std::string Url(int port) { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam"; }

// The command's standard output; its exit status through status.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int code = pclose(pipe);
  if (status) *status = code;
  return out;
}

// ffprobe's packets of a file, one a line: stream kind, time stamp, size; and whatever it
// complained of on the way.
std::string Packets(const std::string& path) {
  return RunCommand("ffprobe -v error -show_entries packet=codec_type,pts,size -of csv=p=0 '" + path + "' 2>&1");
}

std::vector<rtmp_test::Media> FixtureMedia() {
  std::vector<rtmp_test::Media> media;
  for (const fixtures::FlvTag& tag : fixtures::ReadFlvTags(FixturePath())) {
    media.push_back(rtmp_test::Media{tag.type, tag.timestamp, tag.body});
  }
  return media;
}

TEST(RtmpServerClients, FfmpegPublishes) {
  rtmp_test::TestServer server;
  ASSERT_EQ(server.Start(), 0);
  int status = -1;
  RunCommand("timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -i '" + FixturePath() + "' -c copy -f flv '" +
          Url(server.Port()) + "' 2>&1",
      &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(server.WaitForDone(1, kWaitMs));

  const rtmp_test::Session session = server.Sessions().at(0);
  EXPECT_EQ(session.app, "live");
  EXPECT_EQ(session.type, FrClientFmlePublish);
  EXPECT_EQ(session.stream, "cam");
  ASSERT_FALSE(session.commands.empty());
  EXPECT_EQ(session.commands[0], "FCUnpublish");
  // ffmpeg closes right after "deleteStream", maybe before the answers to "FCUnpublish" are out.
  EXPECT_TRUE(session.result == 0 || fr_is_connection_closed_error(session.result)) << session.result;
  std::vector<std::string> sent, received;
  for (const rtmp_test::Media& m : FixtureMedia()) {
    if (m.type != 18) sent.push_back(std::to_string(m.type) + "@" + std::to_string(m.timestamp) + " " + m.body);
  }
  for (const rtmp_test::Media& m : session.media) {
    if (m.type != 18) received.push_back(std::to_string(m.type) + "@" + std::to_string(m.timestamp) + " " + m.body);
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the audio and video messages differ from the file's tags";
}

struct Player {
  const char* name;
  std::string (*command)(int port, const std::string& out);
};

TEST(RtmpServerClients, PlayersGetTheWholeStream) {
  const Player players[] = {
      {"ffmpeg",
       [](int port, const std::string& out) {
         return "timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -i '" + Url(port) + "' -c copy -f flv '" + out +
                "' 2>&1";
       }},
      {"rtmpdump",
       [](int port, const std::string& out) {
         return "timeout 60 rtmpdump -q --live -r '" + Url(port) + "' -o '" + out + "' 2>&1";
       }},
  };
  const std::string expected = Packets(FixturePath());
  ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 50);
  for (const Player& player : players) {
    SCOPED_TRACE(player.name);
    rtmp_test::TestServer server;
    server.AddSource("cam", FixtureMedia());
    ASSERT_EQ(server.Start(), 0);
    fixtures::ScratchFile out(std::string("rtmp_server_") + player.name + "_", ".flv");
    RunCommand(player.command(server.Port(), out.Path()));
    ASSERT_TRUE(server.WaitForDone(1, kWaitMs));

    const rtmp_test::Session session = server.Sessions().at(0);
    EXPECT_EQ(session.type, FrClientPlay);
    EXPECT_EQ(session.stream, "cam");
    EXPECT_EQ(session.result, ERROR_SOCKET_RECV);
    EXPECT_EQ(Packets(out.Path()), expected);
  }
}

}  // namespace
