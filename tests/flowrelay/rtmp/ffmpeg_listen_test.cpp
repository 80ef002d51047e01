// Publishing to ffmpeg's RTMP listen mode (started by with_ffmpeg_rtmp_listener.sh), whose
// answers to "releaseStream" and "FCPublish" are not the forms other servers send; ffmpeg
// copies what it receives into an FLV file, read back here.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "flowrelay/rtmp/raw_client.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// ffmpeg's exit status once it has exited, waiting up to ten seconds; -1 if it has not.
int FfmpegStatus() {
  for (int i = 0; i < 200; i++) {
    std::ifstream done(Env("QX_FFMPEG_DONE"));
    int status = -1;
    if (done >> status) return status;
    Sleep(50);
  }
  return -1;
}

TEST(FfmpegListen, PublishedTagsArriveIntact) {
  const int port = std::atoi(Env("QX_FFMPEG_RTMP_PORT").c_str());
  ASSERT_NE(port, 0) << "run under tests/peers/with_ffmpeg_rtmp_listener.sh";
  const std::vector<fixtures::FlvTag> tags = fixtures::ReadFlvTags(fixtures::FixturePath("rtmp_av_320x240.flv"));
  ASSERT_GT(tags.size(), 50u);

  raw_client::MediaPayloads sent;
  {
    raw_client::Client publisher(port);
    ASSERT_NO_FATAL_FAILURE(publisher.Open());
    int stream_id = 0;
    ASSERT_NO_FATAL_FAILURE(publisher.Publish("cam", &stream_id));
    ASSERT_NO_FATAL_FAILURE(publisher.SendTags(tags, stream_id, &sent));
    publisher.io.Close();
  }
  ASSERT_GT(sent.video.size(), 20u);
  ASSERT_EQ(FfmpegStatus(), 0);

  raw_client::MediaPayloads received;
  for (const fixtures::FlvTag& tag : fixtures::ReadFlvTags(Env("QX_FFMPEG_RECEIVED"))) received.Add(tag);
  EXPECT_EQ(received.audio, sent.audio);
  EXPECT_EQ(received.video, sent.video);
}

}  // namespace
