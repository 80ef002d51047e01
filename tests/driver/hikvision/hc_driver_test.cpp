/*
 * Drives CHCDriver through HandleMessage against a simulated camera and checks what comes out on
 * both sides. A test registers a device, scripts its packets and opens the driver. It then
 * compares the simulator's log of SDK calls with the expected text, and the samples that reached
 * the host callback with the frames cut from the fixtures. The simulator's state is shared by the
 * whole process, so registering a device resets it first, and scripts have to be set after that
 * and before the open. After a reset, login and stream handles count from 0, which is why the
 * expected log lines can spell them out.
 */
#include "driver/hikvision/hc_driver.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/hikvision/camera_media.h"
#include "platform/hcnetsdk/sim_camera_log.h"
#include "share/net_protocol.h"

namespace {

using camera::Bytes;

// The expected log lines repeat the host and port as literal text, so a change here has to be made
// there too.
const char kHost[] = "192.0.2.20";
const WORD kPort = 8000;

// Fills the main stream's fields only; everything else stays zero. The arguments are the device's
// own codes, not the driver's codec tags: audio 7 with rate 4, for example, is expected to come
// out as AAC at 44100 Hz.
NET_DVR_COMPRESSIONCFG_V30 Config(int video, int audio, int rate) {
  NET_DVR_COMPRESSIONCFG_V30 c;
  std::memset(&c, 0, sizeof c);
  c.struMainStream.byVideoEncType = static_cast<BYTE>(video);
  c.struMainStream.byAudioEncType = static_cast<BYTE>(audio);
  c.struMainStream.byAudioSamplingRate = static_cast<BYTE>(rate);
  return c;
}

// The block is cleared first, so each text field ends in zeros after its copy.
ConnectParam Param(const char* stream) {
  ConnectParam p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.szHost, kHost);
  // The upper half of the port is filled on purpose: 0x12340000 | 8000 is 0x12341F40, yet the
  // login is expected to log 8000. The driver therefore has to use the low 16 bits alone.
  p.nPort = 0x12340000u | kPort;
  std::strcpy(p.szUser, "admin");
  std::strcpy(p.szPassword, "12345");
  std::strcpy(p.szStream, stream);
  return p;
}

// The log without NET_DVR_Init, which only the process's first driver calls.
std::vector<std::string> CallsSince(size_t from) {
  // The index counts entries of the unfiltered log, so a mark has to be taken from
  // SimCamCalls().size() and not from the size of an earlier filtered result.
  std::vector<std::string> all = SimCamCalls(), out;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i] != "NET_DVR_Init") out.push_back(all[i]);
  return out;
}

// The six calls of a complete open, in order. Handles are 0 because the caller opens the first
// login and stream after a reset. The configuration call has the same numbers whichever channel is
// opened, while the play call and both key-frame requests carry the channel.
std::vector<std::string> OpenCalls(int channel, const char* link_mode) {
  const std::string ch = std::to_string(channel);
  return {
      "NET_DVR_Login_V30 192.0.2.20 8000 admin 12345",
      "NET_DVR_GetDVRConfig 0 1040 1 116",
      "NET_DVR_RealPlay 0 " + ch + " " + link_mode + " nowindow nomulticast 0",
      "NET_DVR_SetESRealPlayCallBack 0 callback",
      "NET_DVR_MakeKeyFrame 0 " + ch,
      "NET_DVR_MakeKeyFrameSub 0 " + ch,
  };
}

// Polls every 10 ms for at most 500 rounds, about 5 seconds. The count is read once more after the
// loop, so a packet that lands during the last sleep still counts as success.
bool WaitDelivered(LONG stream, int count) {
  for (int i = 0; i < 500 && SimCam_Delivered(stream) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return SimCam_Delivered(stream) >= count;
}

// What the host's sample callback saw.
struct Recorder {
  // Holds copies of the header and the bytes, so a test can look at them after the callback has
  // returned.
  struct Sample {
    SampleHeader header;
    Bytes data;
    std::thread::id thread;
  };
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Sample> samples;
  // Zero-based index of the video sample whose callback raises. Since videos_seen starts at 0, the
  // default of -1 matches no sample.
  int raise_on_video = -1;
  int videos_seen = 0;

  // Static, so that it can be handed over as a plain function pointer, with the Recorder itself as
  // the user argument. The counter moves on before the exception is raised, so one run raises once
  // and the sample after it is recorded normally. The sample that raises is not stored.
  static void OnSample(const SampleHeader* header, const BYTE* data, void* user) {
    Recorder* self = static_cast<Recorder*>(user);
    // Raised before any object with a destructor exists in this frame.
    if (header->nDataType == SAMPLE_KIND_VIDEO && self->videos_seen++ == self->raise_on_video)
      RaiseException(0xE0000010u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // The delivering thread's id is kept so that tests can prove that samples come from one thread
    // and that it isn't the caller's.
    Sample s{*header, Bytes(data, data + header->nLength), std::this_thread::get_id()};
    std::lock_guard<std::mutex> hold(self->lock);
    self->samples.push_back(s);
    self->arrived.notify_all();
  }

  // Returns a copy made under the lock, because tests call this while the camera's thread may
  // still be adding samples.
  std::vector<Sample> Of(int kind) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Sample> out;
    for (const Sample& s : samples)
      if (s.header.nDataType == kind) out.push_back(s);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return samples.size();
  }
};

// A media type together with typed views of its format block. The pointers from Wave and Video go
// into that block, so they hold only until the next GetType on the same object frees it.
struct Type {
  CMediaType mt;
  const WAVEFORMATEX* Wave() const { return reinterpret_cast<const WAVEFORMATEX*>(mt.Format()); }
  const VIDEOINFOHEADER* Video() const { return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format()); }
  // The bytes that follow the fixed structure: 18 is the size of WAVEFORMATEX, so Tail(18) gives
  // the codec's extra data. A block no longer than the offset gives an empty result.
  Bytes Tail(size_t from) const {
    return mt.FormatLength() > from ? Bytes(mt.Format() + from, mt.Format() + mt.FormatLength()) : Bytes();
  }
};

// Frees and reinitialises the type first, so that one object can be filled more than once without
// leaking the earlier format block. The function returns void because a fatal gtest assertion
// needs that, and a failed one leaves this helper rather than the calling test.
void GetType(CHCDriver& driver, int selector, Type* out) {
  FreeMediaType(out->mt);
  out->mt.InitMediaType();
  ASSERT_EQ(driver.HandleMessage(DRVMSG_GET_MEDIA_TYPE, reinterpret_cast<void*>(static_cast<intptr_t>(selector)),
                                 static_cast<AM_MEDIA_TYPE*>(&out->mt)),
            DRVRET_OK);
}

// Starts from -1, which is no combination of media flags, so a driver that leaves the value
// unwritten can't pass for one that reports no media, which is 0.
int Flags(CHCDriver& driver) {
  int flags = -1;
  driver.HandleMessage(DRVMSG_GET_FLAGS, &flags, nullptr);
  return flags;
}

class HCDriverTest : public ::testing::Test {
 protected:
  // Tests address frames by index, so the shape of the fixture is checked first: 40 frames, with a
  // key frame at 0. The device registered here has video and no audio; a test that needs another
  // configuration calls AddDevice again.
  void SetUp() override {
    SimCam_Reset();
    video_ = camera::AccessUnits(camera::ReadFixture("camera_video_320x240.h264"));
    ASSERT_EQ(video_.size(), 40u);
    ASSERT_TRUE(video_[0].key);
    AddDevice(Config(1, 0, 0));
  }
  void TearDown() override { SimCam_Reset(); }

  // The reset drops the previous device, its scripts and the call log, so that CallsSince(0)
  // starts at this device. A script set before this call is lost.
  void AddDevice(const NET_DVR_COMPRESSIONCFG_V30& config) {
    SimCam_Reset();
    device_ = SimCam_AddDevice(kHost, kPort, "admin", "12345", 4, &config);
    ASSERT_GE(device_, 0);
  }

  // The fixture's first frames on every stream of channels 1 to 3, a frame each 10 ms.
  void ScriptVideo(size_t frames = 3) {
    // The first packet has no delay and later ones follow by 10 ms, so the key frame an open waits
    // for is there at once. Every channel and both streams get the same script, which means that
    // an open on the wrong one would still find a key frame; the call log is what tells them
    // apart.
    camera::Script script;
    for (size_t i = 0; i < frames; ++i)
      script.Add(video_[i].key ? NET_DVR_PACKET_VIDEO_KEY : NET_DVR_PACKET_VIDEO_P, i == 0 ? 0 : 10, video_[i].bytes);
    for (LONG ch = 1; ch <= 3; ++ch)
      for (bool sub : {false, true}) ASSERT_TRUE(script.SetOn(device_, ch, sub));
  }

  // The connect block is a local that ends with this call, so the driver can't rely on it
  // afterwards. The result pointer may be null, and the open is still expected to work.
  int Open(CHCDriver& driver, const char* stream, int* result = nullptr) {
    ConnectParam p = Param(stream);
    return driver.HandleMessage(DRVMSG_OPEN, &p, result);
  }

  std::vector<camera::Frame> video_;
  int device_ = -1;
};

// Four threads construct a driver at the same time, so the first initialisation is contended, and
// a fifth driver follows after those have been destroyed. One initialisation in total means that
// neither the race nor the destructions cause a second.
TEST_F(HCDriverTest, SdkIsInitialisedOncePerProcess) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { CHCDriver driver; });
  for (std::thread& t : threads) t.join();
  CHCDriver another;
  EXPECT_EQ(SimCam_InitCount(), 1);
}

// The text holds a channel and a stream number. Stream 1 is expected as the top bit of the link
// mode, so "2_1" gives 0x80000000, while other numbers go through as they are: "3_2" gives 2. A
// lone "1" gives channel 1 with the top bit set, and empty text gives channel 1 with link mode 0.
// "2-0" shows that the separator need not be an underscore.
TEST_F(HCDriverTest, OpenCallsTheSdkInOrderWithChannelAndStreamFromTheText) {
  struct Case {
    const char* stream;
    int channel;
    const char* link_mode;
  } cases[] = {
      {"2_1", 2, "0x80000000"}, {"2-0", 2, "0x00000000"}, {"1", 1, "0x80000000"},
      {"", 1, "0x00000000"},    {"3_2", 3, "0x00000002"},
      // A number past the int range is held at its end.
      {"2_99999999999", 2, "0x7FFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    AddDevice(Config(1, 0, 0));
    ScriptVideo();
    // Constructed inside the loop, so that its destructor closes the stream and login before the
    // next case resets the simulator.
    CHCDriver driver;
    // Neither of the two values an open reports, 0 and -1, so a result the driver left untouched
    // shows up.
    int result = 7;
    ASSERT_EQ(Open(driver, c.stream, &result), DRVRET_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CallsSince(0), OpenCalls(c.channel, c.link_mode));
  }
}

// Audio facts have to come from the device's configuration, while picture size and parameter sets
// have to come from the first key frame, which is why an open waits for one.
TEST_F(HCDriverTest, FormatsComeFromTheFirstKeyFrameAndTheConfiguration) {
  AddDevice(Config(1, 7, 4));
  ScriptVideo();
  CHCDriver driver;
  ASSERT_EQ(Open(driver, ""), DRVRET_OK);
  EXPECT_EQ(Flags(driver), MEDIA_AUDIO | MEDIA_VIDEO);

  Type audio, video;
  GetType(driver, MEDIA_AUDIO, &audio);
  ASSERT_EQ(audio.mt.FormatLength(), 20u);
  EXPECT_EQ(audio.Wave()->wFormatTag, AUDIO_CODEC_AAC);
  EXPECT_EQ(audio.Wave()->nSamplesPerSec, 44100u);
  EXPECT_EQ(audio.Wave()->nChannels, 1);
  // The 20-byte format is the 18 bytes of WAVEFORMATEX plus these two, the AAC
  // AudioSpecificConfig. Its bits read 00010 0100 0001 000: object type 2, rate index 4 for 44100
  // Hz, one channel.
  EXPECT_EQ(audio.Tail(18), (Bytes{0x12, 0x08}));

  GetType(driver, MEDIA_VIDEO, &video);
  ASSERT_GE(video.mt.FormatLength(), sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(video.Video()->bmiHeader.biWidth, 320);
  EXPECT_EQ(video.Video()->bmiHeader.biHeight, 240);
  // The video format block carries SPS and PPS with their start codes, exactly as they stood in
  // the key frame.
  EXPECT_EQ(video.Tail(sizeof(VIDEOINFOHEADER)), camera::ParameterSets(video_[0].bytes));
}

// Each row gives the device's codes and what the driver must make of them. Video 0 and 1 count as
// video, 10 and 2 don't; audio 1, 2 and 7 have a codec, 0 and 5 don't. One usable kind is enough
// to open, as the audio-only and video-only rows show. The last row has neither, and its open has
// to fail.
TEST_F(HCDriverTest, DeviceEncodingsMapToCodecsAsTheTableSays) {
  struct Case {
    int video, audio, rate;
    int open, flags, tag;
    DWORD samples_per_sec;
    Bytes aac;
  } cases[] = {
      {1, 1, 0, DRVRET_OK, MEDIA_AUDIO | MEDIA_VIDEO, AUDIO_CODEC_8K_B, 8000, {}},
      {10, 2, 0, DRVRET_OK, MEDIA_AUDIO, AUDIO_CODEC_8K_A, 8000, {}},
      {0, 0, 0, DRVRET_OK, MEDIA_VIDEO, -1, 0, {}},
      {1, 7, 1, DRVRET_OK, MEDIA_AUDIO | MEDIA_VIDEO, AUDIO_CODEC_AAC, 16000, {0x14, 0x08}},
      {1, 7, 2, DRVRET_OK, MEDIA_AUDIO | MEDIA_VIDEO, AUDIO_CODEC_AAC, 32000, {0x12, 0x88}},
      {1, 7, 3, DRVRET_OK, MEDIA_AUDIO | MEDIA_VIDEO, AUDIO_CODEC_AAC, 48000, {0x11, 0x88}},
      {2, 5, 0, DRVRET_FAIL, 0, -1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "video " << c.video << " audio " << c.audio << " rate " << c.rate);
    AddDevice(Config(c.video, c.audio, c.rate));
    // Only the audio-only device gets no key frame: its open must not wait for one.
    if (c.video <= 1) ScriptVideo();
    CHCDriver driver;
    int result = 7;
    ASSERT_EQ(Open(driver, "", &result), c.open);
    EXPECT_EQ(result, c.open == DRVRET_OK ? 0 : -1);
    EXPECT_EQ(Flags(driver), c.flags);
    // With nothing usable in the configuration the driver has to give up before it starts a
    // stream, so no play call may be logged.
    if (c.open == DRVRET_FAIL) {
      EXPECT_TRUE(SimCamCallsOf("NET_DVR_RealPlay").empty());
    }
    // A negative tag marks a row without audio, which has no audio format to ask for.
    if (c.tag < 0) continue;
    Type audio;
    GetType(driver, MEDIA_AUDIO, &audio);
    ASSERT_GE(audio.mt.FormatLength(), 18u);
    EXPECT_EQ(audio.Wave()->wFormatTag, c.tag);
    EXPECT_EQ(audio.Wave()->nSamplesPerSec, c.samples_per_sec);
    EXPECT_EQ(audio.Tail(18), c.aac);
  }
}

// With key-frame requests unanswered, the camera sends eight P frames 200 ms apart and its key
// frame only at 1800 ms. The open therefore has to give up before that; a driver whose wait is
// made longer than this would find the key frame and fail the test.
TEST_F(HCDriverTest, NoKeyFrameWithinTheWaitFailsTheOpenAndCloseEndsWhatItLeft) {
  ASSERT_TRUE(SimCam_SetAnswerKeyFrames(device_, FALSE));
  camera::Script script;
  for (size_t i = 1; i < 9; ++i) script.Add(NET_DVR_PACKET_VIDEO_P, 200, video_[i].bytes);
  script.Add(NET_DVR_PACKET_VIDEO_KEY, 200, video_[0].bytes);
  ASSERT_TRUE(script.SetOn(device_, 1, false));
  CHCDriver driver;
  int result = 7;
  EXPECT_EQ(Open(driver, "", &result), DRVRET_FAIL);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(CallsSince(0), OpenCalls(1, "0x00000000"));
  // A failed open leaves its login and stream in place. The later close has to release both,
  // stream first and then login.
  EXPECT_EQ(SimCam_OpenStreams(), 1);
  size_t mark = SimCamCalls().size();
  EXPECT_EQ(driver.HandleMessage(DRVMSG_CLOSE, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"NET_DVR_StopRealPlay 0", "NET_DVR_Logout_V30 0"}));
  EXPECT_EQ(SimCam_OpenStreams(), 0);
  EXPECT_EQ(SimCam_OpenLogins(), 0);
}

// Twelve video frames, each followed at once by 320 bytes of audio, cover key frames at 0 and 10.
// Key frames must arrive without their parameter sets and with flag 1; P frames and audio must
// arrive whole with flag 0.
TEST_F(HCDriverTest, SamplesAreCutAtTheStartCodeStampedAndFlagged) {
  AddDevice(Config(1, 2, 0));
  const Bytes alaw = camera::ReadFixture("camera_audio_8k.alaw");
  std::vector<Bytes> chunks = camera::Chunks(alaw, 320);
  camera::Script script;
  const size_t frames = 12;
  for (size_t i = 0; i < frames; ++i) {
    script.Add(video_[i].key ? NET_DVR_PACKET_VIDEO_KEY : NET_DVR_PACKET_VIDEO_P, i == 0 ? 0 : 5, video_[i].bytes);
    script.Add(NET_DVR_PACKET_AUDIO, 0, chunks[i]);
  }
  ASSERT_TRUE(script.SetOn(device_, 1, false));
  CHCDriver driver;
  Recorder host;
  driver.HandleMessage(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&Recorder::OnSample), &host);
  // Started before the open, so that the key frame that carries the parameter sets is delivered too.
  ASSERT_EQ(driver.HandleMessage(DRVMSG_START, nullptr, nullptr), DRVRET_OK);
  // Stamps count 100 ns units, and timeGetTime counts milliseconds, hence the factor of 10000. It
  // is also why each stamp must divide by 10000 without remainder. Taken before the open, this is
  // the lower bound for the first stamp.
  const LONGLONG before = static_cast<LONGLONG>(timeGetTime()) * 10000;
  ASSERT_EQ(Open(driver, ""), DRVRET_OK);
  ASSERT_TRUE(SimCam_WaitScriptDone(0, 10000));
  const LONGLONG after = static_cast<LONGLONG>(timeGetTime()) * 10000;
  // The script is finished and the host stopped before the recorder is read, so the counts below
  // are final.
  driver.HandleMessage(DRVMSG_STOP, nullptr, nullptr);

  std::vector<Recorder::Sample> video = host.Of(SAMPLE_KIND_VIDEO), audio = host.Of(SAMPLE_KIND_AUDIO);
  ASSERT_EQ(video.size(), frames);
  ASSERT_EQ(audio.size(), frames);
  LONGLONG last = before;
  for (size_t i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    // KeyFrameSample drops only SPS and PPS, while SkipParameterSets also passes over access unit
    // delimiters. The two agree as long as the fixture's key frames have no delimiter before their
    // first kept unit.
    const Bytes expected = video_[i].key ? camera::KeyFrameSample(video_[i].bytes) : video_[i].bytes;
    EXPECT_EQ(video[i].data, expected);
    EXPECT_EQ(video[i].header.nLength, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(video[i].header.nFlags, video_[i].key ? 1 : 0);
    EXPECT_GE(video[i].header.llTimeStamp, last);
    EXPECT_LE(video[i].header.llTimeStamp, after);
    EXPECT_EQ(video[i].header.llTimeStamp % 10000, 0);
    last = video[i].header.llTimeStamp;
    EXPECT_EQ(audio[i].data, chunks[i]);
    EXPECT_EQ(audio[i].header.nFlags, 0);
    EXPECT_EQ(video[i].thread, video[0].thread);
    EXPECT_EQ(audio[i].thread, video[0].thread);
  }
  // Samples come from the camera's delivery thread, so a host callback has to expect to run beside
  // the thread that opened the driver.
  EXPECT_NE(video[0].thread, std::this_thread::get_id());
  // The first key frame's SEI and the later ones' slices follow the PPS behind a 3-byte start code.
  EXPECT_EQ(Bytes(video[0].data.begin(), video[0].data.begin() + 4), (Bytes{0, 0, 1, 0x06}));
  EXPECT_EQ(Bytes(video[10].data.begin(), video[10].data.begin() + 4), (Bytes{0, 0, 1, 0x65}));
}

// The script loops, so packets keep coming while the driver is stopped, started and stopped again.
// The camera sends audio in both cases; with audio code 0 the driver has to drop it, as it has no
// codec to announce for it.
TEST_F(HCDriverTest, SamplesReachTheHostOnlyWhileStartedAndAudioOnlyWithAKnownEncoding) {
  struct Case {
    int audio;
    bool audio_delivered;
  } cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    AddDevice(Config(1, c.audio, 0));
    camera::Script script;
    script.Add(NET_DVR_PACKET_VIDEO_KEY, 0, video_[0].bytes).Add(NET_DVR_PACKET_AUDIO, 5, Bytes(160, 0xD5));
    script.Add(NET_DVR_PACKET_VIDEO_P, 5, video_[1].bytes);
    ASSERT_TRUE(script.SetOn(device_, 1, false, true));
    CHCDriver driver;
    Recorder host;
    driver.HandleMessage(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&Recorder::OnSample), &host);
    ASSERT_EQ(Open(driver, ""), DRVRET_OK);
    // Six packets are two full rounds of the script, so both video and audio have reached the
    // driver before the check that the host has seen nothing.
    ASSERT_TRUE(WaitDelivered(0, 6));
    EXPECT_EQ(host.Count(), 0u);
    driver.HandleMessage(DRVMSG_START, nullptr, nullptr);
    // Waits up to about 2 seconds for six video samples. Each round is key, audio, P, so any six
    // video samples in a row have at least two audio packets among them, enough to judge the audio
    // check below.
    for (int i = 0; i < 200 && host.Of(SAMPLE_KIND_VIDEO).size() < 6; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    driver.HandleMessage(DRVMSG_STOP, nullptr, nullptr);
    EXPECT_GE(host.Of(SAMPLE_KIND_VIDEO).size(), 6u);
    EXPECT_EQ(host.Of(SAMPLE_KIND_AUDIO).empty(), !c.audio_delivered);
    // The packet in the callback when the host stopped may still arrive; once the camera has
    // finished the next one, nothing more does.
    const int at_stop = SimCam_Delivered(0);
    ASSERT_TRUE(WaitDelivered(0, at_stop + 2));
    // The count is fixed here and compared again ten packets later, which shows that the driver
    // stays silent while the camera goes on sending.
    const size_t stopped = host.Count();
    ASSERT_TRUE(WaitDelivered(0, at_stop + 12));
    EXPECT_EQ(host.Count(), stopped);
    driver.HandleMessage(DRVMSG_CLOSE, nullptr, nullptr);
  }
}

// The result has to point at the start code, not at the unit's type byte. In the first row SPS
// fills offsets 0 to 5 and PPS 6 to 11, so the SEI's code begins at 12. Where the code has four
// bytes, the result is the first of its three zeros, as the second row shows. Types 9, 23 and 24
// are passed over like 7 and 8, so that row ends at the slice at 15.
TEST_F(HCDriverTest, SkipParameterSetsFindsTheFirstUnitPastThem) {
  struct Case {
    const char* name;
    Bytes packet;
    int at;
  } cases[] = {
      {"4-byte SPS and PPS, 3-byte SEI and slice",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x65, 0x88}, 12},
      {"4-byte codes throughout", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x06, 0x05, 0, 0, 0, 1, 0x65},
       12},
      {"3-byte code at offset 0", {0, 0, 1, 0x65, 0x88, 0x84, 0x21}, 0},
      {"4-byte code at offset 0", {0, 0, 0, 1, 0x41, 0x9A, 0x21}, 0},
      {"bytes before the first code", {0xAA, 0xBB, 0, 0, 1, 0x65, 0x88, 0x84}, 2},
      {"access unit delimiter and types 23, 24 skipped",
       {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x17, 0x01, 0, 0, 1, 0x18, 0x01, 0, 0, 1, 0x65, 0x88, 0x84}, 15},
      {"parameter sets only", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}, -1},
      {"no start code", {0x65, 0x88, 0x84, 0x21, 0x00, 0x01}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BYTE* found = CHCDriver::SkipParameterSets(c.packet.data(), static_cast<int>(c.packet.size()));
    // Null, returned when no unit qualifies, is turned into -1 so that one integer comparison
    // covers every row.
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.packet.data()), c.at);
  }
}

// Lengths here include the start codes. The first key frame has an SPS of 129 bytes, the second a
// PPS of 33, and the third has sets that fit one by one but come to 130 together. All three must
// be passed over without failing the open, so the format comes from the fourth. The second half
// shows the limits themselves: 96 + 32 = 128 bytes is accepted.
TEST_F(HCDriverTest, ParameterSetsThatOverflowTheirFieldsWaitForTheNextKeyFrame) {
  // Parameter sets of a 640x480 key frame, padded to the lengths under test.
  const Bytes big = camera::ReadFixture("camera_key_640x480.h264");
  std::vector<camera::Unit> units = camera::Units(big);
  ASSERT_GE(units.size(), 3u);
  ASSERT_EQ(units[0].type, 7);
  ASSERT_EQ(units[1].type, 8);
  // Each set runs from its own start code to the next unit's, so joining the pieces again gives a
  // valid key frame.
  const Bytes sps(big.begin(), big.begin() + units[1].at), pps(big.begin() + units[1].at, big.begin() + units[2].at);
  const Bytes rest(big.begin() + units[2].at, big.end());
  auto key = [&](size_t sps_length, size_t pps_length) {
    Bytes s = sps, p = pps;
    // Padding goes behind the real bytes, so the picture size at the front stays readable, and
    // 0xFF can't form a start code. The lengths under test have to be at least those of the real
    // sets, as resize would cut a longer one.
    s.resize(sps_length, 0xFF);
    p.resize(pps_length, 0xFF);
    Bytes out = s;
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  camera::Script script;
  script.Add(NET_DVR_PACKET_VIDEO_KEY, 0, key(129, pps.size()));
  script.Add(NET_DVR_PACKET_VIDEO_KEY, 10, key(sps.size(), 33));
  script.Add(NET_DVR_PACKET_VIDEO_KEY, 10, key(100, 30));
  script.Add(NET_DVR_PACKET_VIDEO_KEY, 10, video_[0].bytes);
  ASSERT_TRUE(script.SetOn(device_, 1, false));
  CHCDriver driver;
  ASSERT_EQ(Open(driver, ""), DRVRET_OK);
  Type video;
  GetType(driver, MEDIA_VIDEO, &video);
  // A width of 320 shows that the format is from the last packet; any of the three oversized ones
  // would have given 640.
  EXPECT_EQ(video.Video()->bmiHeader.biWidth, 320);
  EXPECT_EQ(video.Tail(sizeof(VIDEOINFOHEADER)), camera::ParameterSets(video_[0].bytes));

  // Sets that fill the PPS field and the joined copy exactly are taken.
  AddDevice(Config(1, 0, 0));
  camera::Script exact;
  exact.Add(NET_DVR_PACKET_VIDEO_KEY, 0, key(96, 32));
  ASSERT_TRUE(exact.SetOn(device_, 1, false));
  CHCDriver full;
  ASSERT_EQ(Open(full, ""), DRVRET_OK);
  GetType(full, MEDIA_VIDEO, &video);
  EXPECT_EQ(video.Video()->bmiHeader.biWidth, 640);
  EXPECT_EQ(video.Tail(sizeof(VIDEOINFOHEADER)).size(), 128u);
}

// Each command travels in the high half of the first argument and its parameter in the second. A
// move logs a start, 0, at speed 4, while a stop names no direction and so has to end all four
// directions and both zooms. The unknown commands 12 and 0xFFFF must return OK without calling the
// SDK.
TEST_F(HCDriverTest, PtzCommandsReachTheSdkCallsTheyName) {
  ScriptVideo();
  CHCDriver driver;
  ASSERT_EQ(Open(driver, "2_0"), DRVRET_OK);
  struct Case {
    int command, param;
    std::vector<std::string> calls;
  } cases[] = {
      {PTZ_STOP, 0,
       {"NET_DVR_PTZControl 0 21 1", "NET_DVR_PTZControl 0 22 1", "NET_DVR_PTZControl 0 23 1",
        "NET_DVR_PTZControl 0 24 1", "NET_DVR_PTZControl 0 11 1", "NET_DVR_PTZControl 0 12 1"}},
      {PTZ_UP, 0, {"NET_DVR_PTZControlWithSpeed 0 21 0 4"}},
      {PTZ_DOWN, 0, {"NET_DVR_PTZControlWithSpeed 0 22 0 4"}},
      {PTZ_LEFT, 0, {"NET_DVR_PTZControlWithSpeed 0 23 0 4"}},
      {PTZ_RIGHT, 0, {"NET_DVR_PTZControlWithSpeed 0 24 0 4"}},
      {PTZ_ZOOM_IN, 0, {"NET_DVR_PTZControlWithSpeed 0 11 0 4"}},
      {PTZ_ZOOM_OUT, 0, {"NET_DVR_PTZControlWithSpeed 0 12 0 4"}},
      {PTZ_PRESET_SET, 3, {"NET_DVR_PTZPreset 0 8 3"}},
      {PTZ_PRESET_GOTO, 5, {"NET_DVR_PTZPreset 0 39 5"}},
      {PTZ_PRESET_CLEAR, 7, {"NET_DVR_PTZPreset 0 9 7"}},
      {12, 1, {}},
      {0xFFFF, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    size_t mark = SimCamCalls().size();
    // The low half of p1 is passed on but used by no driver.
    void* p1 = reinterpret_cast<void*>(static_cast<uintptr_t>((static_cast<DWORD>(c.command) << 16) | 0x1234u));
    EXPECT_EQ(driver.HandleMessage(DRVMSG_PTZ_CONTROL, p1, reinterpret_cast<void*>(static_cast<intptr_t>(c.param))),
              DRVRET_OK);
    EXPECT_EQ(CallsSince(mark), c.calls);
  }

  // The speed is kept between messages, so each row sets it and then moves up to make it visible.
  // Codes 1 and 5 both give 2, code 2 gives 6, and code 0 comes last to show the return to 4.
  struct Speed {
    int code;
    const char* call;
  } speeds[] = {{1, "NET_DVR_PTZControlWithSpeed 0 21 0 2"},
                {5, "NET_DVR_PTZControlWithSpeed 0 21 0 2"},
                {2, "NET_DVR_PTZControlWithSpeed 0 21 0 6"},
                {0, "NET_DVR_PTZControlWithSpeed 0 21 0 4"}};
  for (const Speed& s : speeds) {
    SCOPED_TRACE(s.code);
    EXPECT_EQ(driver.HandleMessage(DRVMSG_SET_PTZ_SPEED, reinterpret_cast<void*>(static_cast<intptr_t>(s.code)), nullptr),
              DRVRET_OK);
    size_t mark = SimCamCalls().size();
    driver.HandleMessage(DRVMSG_PTZ_CONTROL, reinterpret_cast<void*>(static_cast<uintptr_t>(PTZ_UP << 16)), nullptr);
    EXPECT_EQ(CallsSince(mark), std::vector<std::string>{s.call});
  }

  // One mark covers the whole run of messages. The negative length and the null data must add no
  // call, the key-frame message asks for both streams, and the second close adds nothing since the
  // first has already cleared the handles.
  size_t mark = SimCamCalls().size();
  BYTE data[] = {0xA1, 0xB2, 0xC3};
  EXPECT_EQ(driver.HandleMessage(DRVMSG_PTZ_DATA, data, reinterpret_cast<void*>(static_cast<intptr_t>(3))), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_PTZ_DATA, data, reinterpret_cast<void*>(static_cast<intptr_t>(-1))), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_PTZ_DATA, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(3))), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_KEY_FRAME, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_CLOSE, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_CLOSE, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"NET_DVR_TransPTZ 0 3 A1B2C3", "NET_DVR_MakeKeyFrame 0 2",
                                                        "NET_DVR_MakeKeyFrameSub 0 2", "NET_DVR_StopRealPlay 0",
                                                        "NET_DVR_Logout_V30 0"}));
  // Asked after the close, so the answer can't depend on an open device.
  int ptz = 0;
  EXPECT_EQ(driver.HandleMessage(DRVMSG_QUERY_PTZ, &ptz, nullptr), DRVRET_OK);
  EXPECT_EQ(ptz, 1);
}

// The driver is not opened here: a host can ask who it is before it connects.
TEST_F(HCDriverTest, IdentityAnswers) {
  CHCDriver driver;
  GUID guid = {};
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_DRIVER_GUID, &guid, nullptr), DRVRET_OK);
  EXPECT_EQ(guid, DRIVER_HIKVISION_GUID);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_CATEGORY_GUID, &guid, nullptr), DRVRET_OK);
  EXPECT_EQ(guid, DRIVER_CATEGORY_GUID);
  char text[64] = {};
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_DESCRIPTION, text, nullptr), DRVRET_OK);
  EXPECT_STREQ(text, "Stellavorian Hikvision Driver");
}

// Each SDK call of an open is made to fail or raise once. Everything is expected to fail the open
// except a refused key-frame request, which is harmless here because the script sends a key frame
// anyway. The same request raising an exception does fail it.
TEST_F(HCDriverTest, SdkFailuresAndExceptionsDuringOpenFailIt) {
  struct Case {
    const char* function;
    bool raise;
    int open;
  } cases[] = {
      {"NET_DVR_Login_V30", false, DRVRET_FAIL},
      {"NET_DVR_Login_V30", true, DRVRET_FAIL},
      {"NET_DVR_GetDVRConfig", false, DRVRET_FAIL},
      {"NET_DVR_GetDVRConfig", true, DRVRET_FAIL},
      {"NET_DVR_RealPlay", false, DRVRET_FAIL},
      {"NET_DVR_RealPlay", true, DRVRET_FAIL},
      {"NET_DVR_SetESRealPlayCallBack", true, DRVRET_FAIL},
      {"NET_DVR_MakeKeyFrame", false, DRVRET_OK},
      {"NET_DVR_MakeKeyFrame", true, DRVRET_FAIL},
      {"NET_DVR_MakeKeyFrameSub", true, DRVRET_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << (c.raise ? " raises" : " fails"));
    AddDevice(Config(1, 2, 0));
    ScriptVideo();
    {
      CHCDriver driver;
      if (c.raise)
        SimCam_ThrowNext(c.function);
      else
        SimCam_FailNext(c.function);
      int result = 7;
      EXPECT_EQ(Open(driver, "", &result), c.open);
      EXPECT_EQ(result, c.open == DRVRET_OK ? 0 : -1);
      // Whatever the first open left is closed by the next.
      EXPECT_EQ(Open(driver, "", &result), DRVRET_OK);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(SimCam_OpenLogins(), 1);
      EXPECT_EQ(SimCam_OpenStreams(), 1);
    }
    // Checked outside the inner block, because it is the driver's destructor that has to release
    // the last login and stream.
    EXPECT_EQ(SimCam_OpenLogins(), 0);
    EXPECT_EQ(SimCam_OpenStreams(), 0);
  }
}

// The exception ends the close early, so the log has the stop but no logout. The second close must
// add nothing, which shows that the handles were cleared all the same.
TEST_F(HCDriverTest, ExceptionDuringCloseStillClearsTheHandles) {
  ScriptVideo();
  // Held by pointer so that the test can destroy it at a chosen moment, after the simulator's
  // reset.
  auto driver = std::make_unique<CHCDriver>();
  ASSERT_EQ(Open(*driver, ""), DRVRET_OK);
  SimCam_ThrowNext("NET_DVR_StopRealPlay");
  size_t mark = SimCamCalls().size();
  EXPECT_EQ(driver->HandleMessage(DRVMSG_CLOSE, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(driver->HandleMessage(DRVMSG_CLOSE, nullptr, nullptr), DRVRET_OK);
  EXPECT_EQ(CallsSince(mark), std::vector<std::string>{"NET_DVR_StopRealPlay 0"});
  // The camera still streams to the driver: it goes before the driver does.
  SimCam_Reset();
  driver.reset();
}

// Starting before the open makes frame 0 the first sample, so index 2 is the third frame of six.
// Five samples must remain, and all come from the same thread, which shows that the exception did
// not end the delivery thread.
TEST_F(HCDriverTest, ExceptionInTheHostCallbackDropsThatPacketAndDeliveryGoesOn) {
  ScriptVideo(6);
  CHCDriver driver;
  Recorder host;
  host.raise_on_video = 2;
  driver.HandleMessage(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&Recorder::OnSample), &host);
  driver.HandleMessage(DRVMSG_START, nullptr, nullptr);
  ASSERT_EQ(Open(driver, ""), DRVRET_OK);
  ASSERT_TRUE(SimCam_WaitScriptDone(0, 10000));
  std::vector<Recorder::Sample> video = host.Of(SAMPLE_KIND_VIDEO);
  ASSERT_EQ(video.size(), 5u);
  const size_t delivered[] = {0, 1, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    const camera::Frame& f = video_[delivered[i]];
    EXPECT_EQ(video[i].data, f.key ? camera::KeyFrameSample(f.bytes) : f.bytes);
    EXPECT_EQ(video[i].thread, video[0].thread);
  }
}

// The old stream and login have to be released before the new login, in that order. Only the first
// three calls are compared here, as they hold the whole handover.
TEST_F(HCDriverTest, OpenOnAnOpenDriverClosesFirst) {
  ScriptVideo();
  CHCDriver driver;
  ASSERT_EQ(Open(driver, "1_0"), DRVRET_OK);
  size_t mark = SimCamCalls().size();
  ASSERT_EQ(Open(driver, "2_0"), DRVRET_OK);
  std::vector<std::string> calls = CallsSince(mark);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "NET_DVR_StopRealPlay 0");
  EXPECT_EQ(calls[1], "NET_DVR_Logout_V30 0");
  EXPECT_EQ(calls[2], "NET_DVR_Login_V30 192.0.2.20 8000 admin 12345");
  EXPECT_EQ(SimCam_OpenLogins(), 1);
  EXPECT_EQ(SimCam_OpenStreams(), 1);
  // A closed stream reports -1 rather than a count. Stream handles are not reused, so the second
  // open's stream is 1.
  EXPECT_EQ(SimCam_Delivered(0), -1);
  // The new stream delivers on its own thread: wait for its script rather than race it.
  ASSERT_TRUE(SimCam_WaitScriptDone(1, 10000));
  EXPECT_GE(SimCam_Delivered(1), 1);
}

// The result is still written on this path, so a host that reads it sees -1 and not its own
// starting value.
TEST_F(HCDriverTest, OpenWithoutAConnectBlockFailsWithoutCallingTheSdk) {
  CHCDriver driver;
  int result = 7;
  EXPECT_EQ(driver.HandleMessage(DRVMSG_OPEN, nullptr, &result), DRVRET_FAIL);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(CallsSince(0).empty());
}

// Each text field is filled to its last byte, leaving no room for a terminator, so the driver has
// to stop at the field's size. The login line must show exactly 32 characters of each.
TEST_F(HCDriverTest, TextFieldsAreCutToTheirSizes) {
  const std::string host(32, 'h'), user(32, 'u'), password(32, 'p');
  NET_DVR_COMPRESSIONCFG_V30 config = Config(1, 0, 0);
  SimCam_Reset();
  device_ = SimCam_AddDevice(host.c_str(), kPort, user.c_str(), password.c_str(), 4, &config);
  ScriptVideo();
  // Alone on the heap, so that a read past the record's last field is caught.
  auto param = std::make_unique<ConnectParam>();
  // Copied with memcpy because strcpy would write its terminator into the following field.
  std::memcpy(param->szHost, host.data(), 32);
  param->nPort = kPort;
  std::memcpy(param->szUser, user.data(), 32);
  std::memcpy(param->szPassword, password.data(), 32);
  // The text is 2 + 125 + 1 = 128 characters long, and its last one decides the stream. If the
  // driver read only 127, the number would be 0 and the link mode 0x00000000 instead of the
  // 0x80000000 expected below.
  std::string stream = "2_" + std::string(125, '0') + "1";
  ASSERT_EQ(stream.size(), 128u);
  std::memcpy(param->szStream, stream.data(), 128);
  CHCDriver driver;
  int result = 7;
  ASSERT_EQ(driver.HandleMessage(DRVMSG_OPEN, param.get(), &result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  std::vector<std::string> calls = CallsSince(0);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "NET_DVR_Login_V30 " + host + " 8000 " + user + " " + password);
  EXPECT_EQ(calls[2], "NET_DVR_RealPlay 0 2 0x80000000 nowindow nomulticast 0");
}

}  // namespace
