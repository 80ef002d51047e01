// The client library's raw writers against nginx, in both builds: Annex-B H.264 and ADTS AAC from
// ffmpeg, sent access unit by access unit and frame by frame, are what nginx records, and the
// recording decodes to the source's frames, also when nginx is slow to read the end.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <string>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/nginx_media.h"
#include "flowrelay/rtmp_context.h"
#include "flowrelay/rtmp_media.h"
#include "peers/tcp_relay.h"

namespace {

using nginx_media::Env;
using nginx_media::FrameHashes;
using nginx_media::Media;
using nginx_media::Probe;
using nginx_media::Recording;

// Closes the connection when it goes out of scope, unless the test closed it first.
struct Connection {
  ~Connection() { Close(); }
  void Close() {
    if (rtmp == nullptr) return;
    fr_conn_detach_send_buffers(rtmp);
    fr_conn_close(rtmp);
    rtmp = nullptr;
  }
  Context* rtmp;
};

// Connects to port and publishes stream to nginx's application "record".
void Publish(Connection* connection, int port, const std::string& stream) {
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/record/" + stream;
  connection->rtmp = fr_conn_open(url.c_str());
  Context* rtmp = connection->rtmp;
  ASSERT_NE(rtmp, nullptr);
  fr_conn_set_timeouts(rtmp, 5000, 5000);
  ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  ASSERT_EQ(fr_conn_begin_publish(rtmp), 0);
}

// Every access unit and audio frame, in time order: video every 40 ms, audio every 1024 samples.
void SendAll(Context* rtmp, const Media& media) {
  size_t v = 0;
  size_t a = 0;
  while (v < media.access_units.size() || a < media.audio_frames.size()) {
    const int64_t video_ms = static_cast<int64_t>(v) * 40;
    const int64_t audio_ms = static_cast<int64_t>(a) * 1024 * 1000 / 44100;
    if (a >= media.audio_frames.size() || (v < media.access_units.size() && video_ms <= audio_ms)) {
      std::string au = media.access_units[v++];
      const int ret = fr_conn_send_h264_frames(rtmp, &au[0], static_cast<int>(au.size()), static_cast<uint32_t>(video_ms),
                                               static_cast<uint32_t>(video_ms));
      // The first unit's delimiter comes before any parameter set (3043), and x264 repeats the
      // sets before each key frame (3044, 3045): the units after them go out all the same.
      ASSERT_TRUE(ret == 0 || fr_is_error_no_sps_pps(ret) || fr_is_error_same_sps(ret) || fr_is_error_same_pps(ret))
          << ret;
    } else {
      std::string frame = media.audio_frames[a++];
      ASSERT_EQ(fr_conn_send_audio_frame(rtmp, 10, 3, 1, 1, &frame[0], static_cast<int>(frame.size()),
                                         static_cast<uint32_t>(audio_ms)),
                0);
    }
  }
}

// nginx's recording of stream holds every frame of media, decoded equal to the source's.
void ExpectRecordedWhole(const Media& media, const std::string& stream) {
  // nginx closes the recording once it has seen the publisher go.
  const std::string recording = Recording(stream);
  std::vector<nginx_media::Packet> packets;
  for (int i = 0; i < 50 && packets.size() < media.access_units.size() + media.audio_frames.size(); i++) {
    Sleep(100);
    packets = Probe(recording);
  }
  int video = 0;
  int audio = 0;
  for (const auto& p : packets) (p.video ? video : audio)++;
  EXPECT_EQ(video, static_cast<int>(media.access_units.size()));
  EXPECT_EQ(audio, static_cast<int>(media.audio_frames.size()));
  const std::vector<std::string> pictures = FrameHashes(media.video_path, "v");
  const std::vector<std::string> sound = FrameHashes(media.audio_path, "a");
  EXPECT_EQ(pictures.size(), media.access_units.size());
  EXPECT_GE(sound.size(), media.audio_frames.size() - 1);
  EXPECT_EQ(FrameHashes(recording, "v"), pictures);
  EXPECT_EQ(FrameHashes(recording, "a"), sound);
}

TEST(MediaWritingNginx, RawH264AndAdtsThroughTheLibraryDecodeToTheSourcesFrames) {
  const Media media = nginx_media::Make("writer", 2);
  ASSERT_GT(media.access_units.size(), 40u);
  ASSERT_GT(media.audio_frames.size(), 80u);
  Connection connection{nullptr};
  ASSERT_NO_FATAL_FAILURE(Publish(&connection, std::stoi(Env("QX_RTMP_PORT")), "writer"));
  ASSERT_NO_FATAL_FAILURE(SendAll(connection.rtmp, media));
  connection.Close();
  ExpectRecordedWhole(media, "writer");
}

// The writers never read nginx's answer to the publish, so it still waits when the publisher
// closes. A relay holds nginx's side of the stream until the close is under way, as a server
// that is slow to read under load does: most of the media is then still in the publisher's send
// queue, and must all reach the recording.
TEST(MediaWritingNginx, APublisherThatClosesBeforeTheServerHasReadTheEndLosesNothing) {
  const Media media = nginx_media::Make("writer", 2);
  TcpRelay relay(std::stoi(Env("QX_RTMP_PORT")));
  Connection connection{nullptr};
  ASSERT_NO_FATAL_FAILURE(Publish(&connection, relay.port(), "held"));
  relay.Hold();
  ASSERT_NO_FATAL_FAILURE(SendAll(connection.rtmp, media));
  auto release = std::async(std::launch::async, [&] {
    Sleep(200);
    relay.Release();
  });
  connection.Close();
  release.get();
  ExpectRecordedWhole(media, "held");
}

}  // namespace
