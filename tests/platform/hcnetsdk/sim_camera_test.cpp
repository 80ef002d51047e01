/*
 * Drives a simulated camera through the NET_DVR_* calls and checks login, configuration, paced
 * delivery, key-frame requests, stopping and the call log. Before each test the fixture resets the
 * simulator, registers one device with two channels and initialises the SDK. A streaming test then
 * scripts a channel, logs in, plays it and attaches OnPacket, which copies packets into a Sink on
 * the delivery thread. The test thread waits with WaitFor or SimCam_WaitScriptDone before it looks
 * at the packets.
 */
#include "sim_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hcnetsdk/sim_camera_log.h"
#include "share/seh_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Received {
  DWORD type;
  std::vector<BYTE> bytes;
  std::thread::id thread;
  Clock::time_point at;
};

// lock guards packets and calls_seen_inside, while inside is atomic because the test thread reads
// it without the lock. sleep_ms must be set before the callback is registered. A calls_seen_inside
// still at -1 means that no callback finished.
struct Sink {
  std::mutex lock;
  std::vector<Received> packets;
  std::atomic<bool> inside{false};
  int calls_seen_inside = -1;
  int sleep_ms = 0;

  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return packets.size();
  }
};

// inside goes up first and down last, so a stop that returned in the middle of a callback would
// leave it visibly true. The time is taken before the optional sleep and so marks the packet's
// arrival.
void CALLBACK OnPacket(LONG, NET_DVR_PACKET_INFO_EX* info, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  sink->inside = true;
  // An SDK call from inside the callback would deadlock if the stream held the SDK's lock.
  int calls = SimCam_CallCount();
  Received r{info->dwPacketType, {}, std::this_thread::get_id(), Clock::now()};
  if (info->pPacketBuffer != nullptr) r.bytes.assign(info->pPacketBuffer, info->pPacketBuffer + info->dwPacketSize);
  // Sleeps before taking the lock, so that a slow callback does not hold up Count() on the test
  // thread.
  if (sink->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sink->sleep_ms));
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->calls_seen_inside = calls;
    sink->packets.push_back(r);
  }
  sink->inside = false;
}

// Polls up to 500 times 10 ms, about 5 seconds, and returns early once enough packets are there.
// The final count catches a packet that came during the last sleep; there may be more than count.
bool WaitFor(Sink& sink, size_t count) {
  for (int i = 0; i < 500 && sink.Count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return sink.Count() >= count;
}

class SimCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before NET_DVR_Init, so that Init is the first entry in the call log, as the
    // log test expects.
    SimCam_Reset();
    NET_DVR_COMPRESSIONCFG_V30 config = {};
    config.struMainStream.byVideoEncType = 1;
    config.struMainStream.byAudioEncType = 2;
    device_ = SimCam_AddDevice("192.0.2.10", 8000, "admin", "12345", 2, &config);
    ASSERT_TRUE(NET_DVR_Init());
  }
  void TearDown() override { SimCam_Reset(); }

  LONG Login() {
    NET_DVR_DEVICEINFO_V30 info = {};
    return NET_DVR_Login_V30(const_cast<char*>("192.0.2.10"), 8000, const_cast<char*>("admin"),
                             const_cast<char*>("12345"), &info);
  }

  LONG Play(LONG user, LONG channel, LONG link_mode) {
    // Zeroed, so no window is set and the call log shows "nowindow".
    NET_DVR_CLIENTINFO client = {};
    client.lChannel = channel;
    client.lLinkMode = link_mode;
    return NET_DVR_RealPlay(user, &client);
  }

  int device_ = -1;
};

TEST_F(SimCameraTest, LoginChecksAddressAndCredentialsAndConfigIsTheDevices) {
  NET_DVR_DEVICEINFO_V30 info = {};
  EXPECT_EQ(NET_DVR_Login_V30(const_cast<char*>("192.0.2.10"), 8000, const_cast<char*>("admin"),
                              const_cast<char*>("wrong"), &info),
            -1);
  EXPECT_EQ(NET_DVR_Login_V30(const_cast<char*>("192.0.2.10"), 8001, const_cast<char*>("admin"),
                              const_cast<char*>("12345"), &info),
            -1);
  LONG user = Login();
  ASSERT_GE(user, 0);
  EXPECT_EQ(SimCam_OpenLogins(), 1);

  NET_DVR_COMPRESSIONCFG_V30 config;
  DWORD returned = 0;
  // Each of these three calls spoils one argument: the command (1041 for 1040), the buffer size
  // (one byte short) and the channel (3 on a device with two).
  EXPECT_FALSE(NET_DVR_GetDVRConfig(user, 1041, 1, &config, sizeof config, &returned));
  EXPECT_FALSE(NET_DVR_GetDVRConfig(user, 1040, 1, &config, sizeof config - 1, &returned));
  EXPECT_FALSE(NET_DVR_GetDVRConfig(user, 1040, 3, &config, sizeof config, &returned));
  ASSERT_TRUE(NET_DVR_GetDVRConfig(user, 1040, 1, &config, sizeof config, &returned));
  EXPECT_EQ(returned, 116u);
  const BYTE* raw = reinterpret_cast<const BYTE*>(&config);
  // Reads raw offsets instead of the named fields, so a change in the structure's layout or
  // packing fails here. The values are the 1 and 2 set in SetUp.
  EXPECT_EQ(raw[20], 1);
  EXPECT_EQ(raw[21], 2);

  EXPECT_EQ(Play(user, 3, 0), -1);
  EXPECT_TRUE(NET_DVR_Logout_V30(user));
  EXPECT_FALSE(NET_DVR_Logout_V30(user));
  EXPECT_EQ(SimCam_OpenLogins(), 0);
}

TEST_F(SimCameraTest, StreamPlaysItsScriptPacedOnOneThreadOfItsOwn) {
  const BYTE a[] = {1, 2, 3}, b[] = {4}, c[] = {5, 6};
  // Each entry is type, delay in ms after the packet before it, bytes and length: b is due 30 ms
  // after a, and c 60 ms after b.
  SimCamPacket script[] = {{1, 0, a, 3}, {10, 30, b, 1}, {2, 60, c, 2}};
  ASSERT_TRUE(SimCam_SetScript(device_, 2, TRUE, script, 3, FALSE));
  LONG user = Login();
  // The top bit of the link mode goes with the TRUE given to SimCam_SetScript; the other tests
  // pair FALSE with link mode 0.
  LONG stream = Play(user, 2, static_cast<LONG>(0x80000000u));
  ASSERT_GE(stream, 0);
  Sink sink;
  Clock::time_point set = Clock::now();
  ASSERT_TRUE(NET_DVR_SetESRealPlayCallBack(stream, OnPacket, &sink));
  ASSERT_TRUE(SimCam_WaitScriptDone(stream, 5000));
  // The script does not repeat (last argument FALSE), so once it is done the packets can be read
  // without the lock.
  ASSERT_EQ(sink.Count(), 3u);
  EXPECT_EQ(SimCam_Delivered(stream), 3);
  EXPECT_EQ(sink.packets[0].type, 1u);
  EXPECT_EQ(sink.packets[0].bytes, std::vector<BYTE>(a, a + 3));
  EXPECT_EQ(sink.packets[1].type, 10u);
  EXPECT_EQ(sink.packets[2].bytes, std::vector<BYTE>(c, c + 2));
  for (const Received& r : sink.packets) {
    EXPECT_EQ(r.thread, sink.packets[0].thread);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  EXPECT_GE(sink.packets[1].at - sink.packets[0].at, std::chrono::milliseconds(30));
  EXPECT_GE(sink.packets[2].at - sink.packets[1].at, std::chrono::milliseconds(60));
  EXPECT_GE(sink.packets[0].at, set);
  EXPECT_GT(sink.calls_seen_inside, 0);
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));
  EXPECT_EQ(SimCam_OpenStreams(), 0);
}

TEST_F(SimCameraTest, KeyFrameRequestSendsTheNextKeyFrameAtOnceUnlessTheDeviceIgnoresIt) {
  const BYTE k1[] = {0x65}, p[] = {0x41}, k2[] = {0x65, 2};
  // The 5000 ms delays keep the later packets back, so a quick second packet can only come from
  // the key-frame request. That request drops both p entries and goes straight to k2, which is why
  // packets[1] must be k2.
  SimCamPacket script[] = {{1, 0, k1, 1}, {2, 5000, p, 1}, {2, 5000, p, 1}, {1, 5000, k2, 2}, {2, 5000, p, 1}};
  ASSERT_TRUE(SimCam_SetScript(device_, 1, FALSE, script, 5, FALSE));
  LONG user = Login();
  LONG stream = Play(user, 1, 0);
  Sink sink;
  ASSERT_TRUE(NET_DVR_SetESRealPlayCallBack(stream, OnPacket, &sink));
  ASSERT_TRUE(WaitFor(sink, 1));
  // A sub-stream request leaves the main stream alone.
  EXPECT_TRUE(NET_DVR_MakeKeyFrameSub(user, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.Count(), 1u);
  EXPECT_TRUE(NET_DVR_MakeKeyFrame(user, 1));
  ASSERT_TRUE(WaitFor(sink, 2));
  EXPECT_EQ(sink.packets[1].bytes, std::vector<BYTE>(k2, k2 + 2));
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));

  ASSERT_TRUE(SimCam_SetAnswerKeyFrames(device_, FALSE));
  SimCamPacket quick[] = {{1, 0, k1, 1}, {2, 100, p, 1}, {1, 100, k2, 2}};
  ASSERT_TRUE(SimCam_SetScript(device_, 1, FALSE, quick, 3, FALSE));
  Sink unanswered;
  stream = Play(user, 1, 0);
  ASSERT_TRUE(NET_DVR_SetESRealPlayCallBack(stream, OnPacket, &unanswered));
  ASSERT_TRUE(WaitFor(unanswered, 1));
  // The request still succeeds, but the script keeps its own order and pace, so the next packet is
  // p, of type 2.
  EXPECT_TRUE(NET_DVR_MakeKeyFrame(user, 1));
  ASSERT_TRUE(SimCam_WaitScriptDone(stream, 5000));
  ASSERT_EQ(unanswered.Count(), 3u);
  EXPECT_EQ(unanswered.packets[1].type, 2u);
}

TEST_F(SimCameraTest, StopJoinsTheDeliveryThread) {
  const BYTE p[] = {0x41};
  SimCamPacket script[] = {{2, 0, p, 1}};
  ASSERT_TRUE(SimCam_SetScript(device_, 1, FALSE, script, 1, TRUE));
  LONG user = Login();
  LONG stream = Play(user, 1, 0);
  Sink sink;
  // With a repeating script without delay and 20 ms spent in each callback, the stop most likely
  // lands while a callback is running.
  sink.sleep_ms = 20;
  ASSERT_TRUE(NET_DVR_SetESRealPlayCallBack(stream, OnPacket, &sink));
  ASSERT_TRUE(WaitFor(sink, 3));
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));
  EXPECT_FALSE(sink.inside);
  size_t after_stop = sink.Count();
  // Long enough for about three more callbacks if the thread were still alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(sink.Count(), after_stop);
  EXPECT_FALSE(NET_DVR_StopRealPlay(stream));
  EXPECT_EQ(SimCam_Delivered(stream), -1);
}

TEST_F(SimCameraTest, CallsAreLoggedInOrderAndInjectionsHitOnlyTheNextCall) {
  SimCam_FailNext("NET_DVR_Login_V30");
  EXPECT_EQ(Login(), -1);
  LONG user = Login();
  ASSERT_EQ(user, 0);
  SimCam_ThrowNext("NET_DVR_RealPlay");
  // Neither a handle nor the -1 of a failed call, so an unchanged -2 proves that the exception
  // left Play before the assignment.
  LONG stream = -2;
  auto play = [&] { stream = Play(user, 1, 0); };
  EXPECT_FALSE(RunGuarded(play));
  EXPECT_EQ(stream, -2);
  EXPECT_TRUE(RunGuarded(play));
  EXPECT_EQ(stream, 0);
  BYTE ptz[] = {0xA0, 0x05};
  EXPECT_TRUE(NET_DVR_TransPTZ(stream, reinterpret_cast<char*>(ptz), 2));
  EXPECT_TRUE(NET_DVR_PTZControlWithSpeed(stream, TILT_UP, 0, 4));
  // Handle 7 was never opened, so the call fails, yet it is still logged.
  EXPECT_FALSE(NET_DVR_PTZPreset(7, GOTO_PRESET, 3));
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));
  EXPECT_TRUE(NET_DVR_Logout_V30(user));
  // Failed and throwing calls are logged too, so login and play each appear twice. Both second
  // tries got handle 0: the failed tries used up none.
  std::vector<std::string> expected = {
      "NET_DVR_Init",
      "NET_DVR_Login_V30 192.0.2.10 8000 admin 12345",
      "NET_DVR_Login_V30 192.0.2.10 8000 admin 12345",
      "NET_DVR_RealPlay 0 1 0x00000000 nowindow nomulticast 0",
      "NET_DVR_RealPlay 0 1 0x00000000 nowindow nomulticast 0",
      "NET_DVR_TransPTZ 0 2 A005",
      "NET_DVR_PTZControlWithSpeed 0 21 0 4",
      "NET_DVR_PTZPreset 7 39 3",
      "NET_DVR_StopRealPlay 0",
      "NET_DVR_Logout_V30 0",
  };
  EXPECT_EQ(SimCamCalls(), expected);
  EXPECT_EQ(SimCam_OpenStreams(), 0);
}

}  // namespace
