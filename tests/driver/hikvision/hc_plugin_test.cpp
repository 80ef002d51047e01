// The Hikvision build of the plug-in, loaded as a host loads it, over a simulated camera that
// paces real libx264 video and G.711 or AAC audio.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/hikvision/camera_media.h"
#include "share/media_type_builders.h"
#include "driver/plugin_host.h"
#include "platform/hcnetsdk/sim_camera_log.h"
#include "share/net_protocol.h"

namespace {

using camera::Bytes;

const DWORD kFrameMs = 40;

// The encoding and rate code go into the device's configuration; the tag, sample rate and extra
// bytes are what the plug-in must report for them.
struct AudioCase {
  const char* name;
  int encoding;
  int rate_code;
  int tag;
  DWORD samples_per_sec;
  Bytes aac_config;
};

// Lets gtest print a case by its name instead of dumping the bytes of the structure.
std::ostream& operator<<(std::ostream& os, const AudioCase& c) { return os << c.name; }

// A packet at its absolute time. Script wants the delay since the previous packet, so the test
// converts after merging video and audio.
struct Timed {
  DWORD at_ms;
  DWORD type;
  Bytes bytes;
};

// Returns the packets and, through packet_ms, how far apart they are. An AAC frame holds 1024
// samples, so at 16000 Hz that is 1024 * 1000 / 16000 = 64 ms. G.711 at 8000 Hz has 8 bytes per
// millisecond, so 40 ms make 320 bytes.
std::vector<Bytes> AudioPackets(const AudioCase& c, DWORD* packet_ms) {
  if (c.encoding == 7) {
    *packet_ms = 1024 * 1000 / c.samples_per_sec;
    return camera::AdtsFrames(camera::ReadFixture("camera_audio_16k.aac"));
  }
  *packet_ms = kFrameMs;
  return camera::Chunks(camera::ReadFixture("camera_audio_8k.alaw"), 8 * kFrameMs);
}

// No two packets alike, so that the first one received tells where delivery began.
bool AllDistinct(std::vector<Bytes> packets) {
  // Sorting puts equal packets side by side, so one pass over neighbours finds any duplicate. The
  // vector is taken by value, which leaves the caller's order alone.
  std::sort(packets.begin(), packets.end());
  return std::adjacent_find(packets.begin(), packets.end()) == packets.end();
}

// Where the received run starts in the expected packets; the run must then match to the end.
size_t RunStart(const std::vector<Bytes>& expected, const std::vector<PluginHost::Sample>& got) {
  // The size of the expected list stands for "not found", both when nothing was received and when
  // the first sample matches no packet. Callers have to check the result against a bound before
  // they use it as an index.
  if (got.empty()) return expected.size();
  for (size_t k = 0; k < expected.size(); ++k)
    if (expected[k] == got[0].data) return k;
  return expected.size();
}

class HCPluginTest : public ::testing::TestWithParam<AudioCase> {
 protected:
  void SetUp() override { SimCam_Reset(); }
  void TearDown() override { SimCam_Reset(); }
};

// Runs the plug-in's whole life as a host would: load, create, set callbacks, open, read the
// formats, start, stop, close, destroy. Samples may begin a little into the stream, but from there
// on they must match the camera's packets one for one.
TEST_P(HCPluginTest, CameraStreamReachesTheHostAsStampedSamples) {
  const AudioCase& c = GetParam();
  NET_DVR_COMPRESSIONCFG_V30 config;
  std::memset(&config, 0, sizeof config);
  config.struMainStream.byVideoEncType = 1;
  config.struMainStream.byAudioEncType = static_cast<BYTE>(c.encoding);
  config.struMainStream.byAudioSamplingRate = static_cast<BYTE>(c.rate_code);
  const int device = SimCam_AddDevice("127.0.0.1", 8000, "admin", "12345", 1, &config);
  ASSERT_GE(device, 0);

  std::vector<camera::Frame> frames = camera::AccessUnits(camera::ReadFixture("camera_video_320x240.h264"));
  DWORD audio_ms = 0;
  std::vector<Bytes> audio = AudioPackets(c, &audio_ms);
  ASSERT_EQ(frames.size(), 40u);
  ASSERT_GE(audio.size(), 20u);
  std::vector<Timed> timeline;
  for (size_t i = 0; i < frames.size(); ++i)
    timeline.push_back({static_cast<DWORD>(i) * kFrameMs, frames[i].key ? 1u : 2u, frames[i].bytes});
  for (size_t i = 0; i < audio.size(); ++i) timeline.push_back({static_cast<DWORD>(i) * audio_ms, 10u, audio[i]});
  // The sort has to be stable: video was added first, so at equal times, such as 0 ms, the video
  // frame goes out before the audio.
  std::stable_sort(timeline.begin(), timeline.end(), [](const Timed& a, const Timed& b) { return a.at_ms < b.at_ms; });
  camera::Script script;
  DWORD last_ms = 0;
  for (const Timed& t : timeline) {
    // Turns absolute times into delays. With AAC the times 0, 0, 40, 64, 80 become 0, 0, 40, 24,
    // 16.
    script.Add(t.type, t.at_ms - last_ms, t.bytes);
    last_ms = t.at_ms;
  }
  ASSERT_TRUE(script.SetOn(device, 1, false));

  PluginHost host(PluginHost::BuildPath("hikvision"));
  ASSERT_TRUE(host.IsLoaded());
  EXPECT_EQ(host.Description(), "Stellavorian Hikvision Driver");
  ASSERT_EQ(host.Create(), DRVRET_OK);
  ASSERT_EQ(host.SetCallbacks(), DRVRET_OK);
  ConnectParam param;
  std::memset(&param, 0, sizeof param);
  std::strcpy(param.szHost, "127.0.0.1");
  param.nPort = 8000;
  std::strcpy(param.szUser, "admin");
  std::strcpy(param.szPassword, "12345");
  int result = 7;
  const LONGLONG before = static_cast<LONGLONG>(timeGetTime()) * 10000;
  ASSERT_EQ(host.Open(&param, &result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  int flags = 0;
  ASSERT_EQ(host.GetFlags(&flags), DRVRET_OK);
  EXPECT_EQ(flags, MEDIA_AUDIO | MEDIA_VIDEO);

  CMediaType video_type, audio_type;
  ASSERT_EQ(host.GetMediaType(MEDIA_VIDEO, &video_type), DRVRET_OK);
  ASSERT_EQ(video_type.FormatLength(), sizeof(VIDEOINFOHEADER) + camera::ParameterSets(frames[0].bytes).size());
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(video_type.Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, 320);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  EXPECT_EQ(Bytes(video_type.Format() + sizeof(VIDEOINFOHEADER), video_type.Format() + video_type.FormatLength()),
            camera::ParameterSets(frames[0].bytes));
  ASSERT_EQ(host.GetMediaType(MEDIA_AUDIO, &audio_type), DRVRET_OK);
  ASSERT_EQ(audio_type.FormatLength(), 18u + c.aac_config.size());
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(audio_type.Format());
  EXPECT_EQ(wave->wFormatTag, c.tag);
  EXPECT_EQ(wave->nSamplesPerSec, c.samples_per_sec);
  EXPECT_EQ(wave->nChannels, 1);
  EXPECT_EQ(Bytes(audio_type.Format() + 18, audio_type.Format() + audio_type.FormatLength()), c.aac_config);

  // Started after the open, so packets that arrived while the open was running are not delivered.
  // This is why the checks below look for where the run starts.
  ASSERT_EQ(host.Start(), DRVRET_OK);
  ASSERT_TRUE(SimCam_WaitScriptDone(0, 20000));
  ASSERT_EQ(host.Stop(), DRVRET_OK);
  const LONGLONG after = static_cast<LONGLONG>(timeGetTime()) * 10000;

  std::vector<PluginHost::Sample> samples = host.Samples(), video, sound;
  for (const PluginHost::Sample& s : samples) (s.header.nDataType == SAMPLE_KIND_VIDEO ? video : sound).push_back(s);
  ASSERT_EQ(video.size() + sound.size(), samples.size());

  std::vector<Bytes> expected_video;
  for (const camera::Frame& f : frames) expected_video.push_back(f.key ? camera::KeyFrameSample(f.bytes) : f.bytes);
  // Delivery starts within the first key frames (a key-frame request during the open may skip
  // to the second) and then misses nothing.
  ASSERT_TRUE(AllDistinct(expected_video));
  ASSERT_TRUE(AllDistinct(audio));
  const size_t first = RunStart(expected_video, video);
  ASSERT_LE(first, 20u);
  // Together with the comparison in the loop, the exact count proves that nothing was lost or
  // repeated between the first sample and the end of the script.
  ASSERT_EQ(video.size(), frames.size() - first);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].data, expected_video[first + i]);
    EXPECT_EQ(video[i].header.nLength, static_cast<int32_t>(video[i].data.size()));
    EXPECT_EQ(video[i].header.nFlags, frames[first + i].key ? 1 : 0);
  }
  const size_t first_audio = RunStart(audio, sound);
  ASSERT_LT(first_audio, audio.size());
  ASSERT_EQ(sound.size(), audio.size() - first_audio);
  for (size_t i = 0; i < sound.size(); ++i) {
    EXPECT_EQ(sound[i].data, audio[first_audio + i]);
    EXPECT_EQ(sound[i].header.nFlags, 0);
  }

  // Walks video and audio together in the order they arrived, so stamps must not go backwards
  // across the two kinds either.
  LONGLONG last = before;
  for (const PluginHost::Sample& s : samples) {
    EXPECT_GE(s.header.llTimeStamp, last);
    EXPECT_LE(s.header.llTimeStamp, after);
    last = s.header.llTimeStamp;
    EXPECT_EQ(s.threadId, samples[0].threadId);
  }
  EXPECT_NE(samples[0].threadId, GetCurrentThreadId());
  // Stamps are arrival times: the camera's pacing shows in them, to within a frame.
  const LONGLONG span = video.back().header.llTimeStamp - video.front().header.llTimeStamp;
  // Frames number one more than the gaps between them, and one further gap is allowed for jitter.
  // For 40 frames that requires 38 * 40 = 1520 ms of the nominal 1560. The earlier bound on the
  // start leaves at least 20 frames, so the subtraction can't wrap.
  EXPECT_GE(span, static_cast<LONGLONG>(video.size() - 2) * kFrameMs * 10000);

  size_t mark = SimCamCalls().size();
  EXPECT_EQ(host.Close(), DRVRET_OK);
  EXPECT_EQ(host.Destroy(), DRVRET_OK);
  std::vector<std::string> calls = SimCamCalls();
  // The close has to release the stream before the login, and destroying the closed driver must
  // add no further call.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + mark, calls.end()),
            (std::vector<std::string>{"NET_DVR_StopRealPlay 0", "NET_DVR_Logout_V30 0"}));
  EXPECT_EQ(SimCam_OpenLogins(), 0);
  EXPECT_EQ(SimCam_OpenStreams(), 0);
}

// The AAC case has to stay at 16000 Hz, the rate of the fixture that AudioPackets reads. The names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Audio, HCPluginTest,
                         ::testing::Values(AudioCase{"G711A", 2, 0, AUDIO_CODEC_8K_A, 8000, {}},
                                           AudioCase{"AAC", 7, 1, AUDIO_CODEC_AAC, 16000, {0x14, 0x08}}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

}  // namespace
