/*
 * Loads the built plug-ins through PluginHost and talks to them as a host does, through their
 * exported entry. The first tests run over three builds with no driver created and check what the
 * entry answers by itself. The TestPlugin tests then create a driver in the test build, install
 * the recording callbacks and read back the echoes that its operations send. Send takes an
 * explicit handle, while Call and CallValues use the driver made by Create, so Create has to come
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plugin_host.h"
#include "share/net_protocol.h"
#include "test_driver.h"

namespace {

// Carries plain numbers as message parameters, and also makes handle values that point to no
// driver.
void* AsPointer(intptr_t v) { return reinterpret_cast<void*>(v); }

// The codes that need a driver. 13, the description, is left out because the entry answers it
// without one, and so is destroy, which accepts a null handle.
const int kDriverCodes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 21, 22, 23, 24, 27, 28, 29};

TEST(DriverEntry, EveryBuildDescribesItselfWithoutAHandle) {
  struct Case {
    const char* build;
    const char* text;
  };
  for (const Case& c : {Case{"5830", "Stellavorian 5830 Driver"}, Case{"hikvision", "Stellavorian Hikvision Driver"},
                        Case{"test", "Stellavorian Test Driver"}}) {
    PluginHost host(PluginHost::BuildPath(c.build));
    ASSERT_TRUE(host.IsLoaded()) << PluginHost::BuildPath(c.build);
    EXPECT_EQ(host.Description(), c.text);
    // The description is answered before the handle is looked at, so even an address that holds no
    // driver gets OK, as does a null text buffer.
    EXPECT_EQ(host.Send(AsPointer(0x10), DRVMSG_GET_DESCRIPTION, nullptr), DRVRET_OK);
  }
}

TEST(DriverEntry, EveryBuildRefusesANullCreateAndMessagesWithoutADriver) {
  for (const char* build : {"5830", "hikvision", "test"}) {
    PluginHost host(PluginHost::BuildPath(build));
    ASSERT_TRUE(host.IsLoaded()) << build;
    // Create needs a place to store the new driver and fails without one; destroying nothing
    // counts as success.
    EXPECT_EQ(host.Send(nullptr, DRVMSG_CREATE, nullptr), DRVRET_FAIL) << build;
    EXPECT_EQ(host.Send(nullptr, DRVMSG_DESTROY), DRVRET_OK) << build;
    int out = 0;
    // Valid output pointers are passed, so the refusal is due to the missing driver and not to a
    // missing argument.
    for (int code : kDriverCodes) EXPECT_EQ(host.Send(nullptr, code, &out, &out), DRVRET_FAIL) << build << " " << code;
  }
}

class TestPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.IsLoaded()) << PluginHost::BuildPath("test");
    ASSERT_EQ(host.Create(), DRVRET_OK);
    ASSERT_NE(host.Driver(), nullptr);
    // Installed before any operation, because the echoes the tests read arrive through the message
    // callback.
    ASSERT_EQ(host.SetCallbacks(), DRVRET_OK);
  }

  // The values of the one echo of nMsg recorded so far.
  std::vector<int64_t> EchoOf(int nMsg) {
    // Expects exactly one echo, so a test that sends the same code twice cannot use this helper
    // for it. With none recorded it reports the failure and returns an empty vector.
    auto echoes = host.Messages(kEchoBase + nMsg);
    EXPECT_EQ(echoes.size(), 1u) << nMsg;
    return echoes.empty() ? std::vector<int64_t>() : EchoValues(echoes.back().payload);
  }

  PluginHost host{PluginHost::BuildPath("test")};
};

TEST_F(TestPlugin, RefusesHandlesThatCannotBeReadAndCodesWithoutOperation) {
  // Unmapped memory: refused without being called through.
  for (int code : kDriverCodes) EXPECT_EQ(host.Send(AsPointer(0x10), code), DRVRET_FAIL) << code;
  // These are sent to the real driver: a valid handle does not make an unknown code acceptable,
  // and none of them may leave an echo.
  for (int code : {14, 20, 25, 26, 30, -1}) EXPECT_EQ(host.CallValues(code, 0), DRVRET_FAIL) << code;
  EXPECT_TRUE(host.AllMessages().empty());
}

TEST_F(TestPlugin, RunsTheHostSequence) {
  DWORD self = GetCurrentThreadId();
  ConnectParam param = {};
  std::strcpy(param.szHost, "127.0.0.1");
  // Needs more than 16 bits, so the echo shows that the port reaches the driver as a full int.
  param.nPort = 0x12345678;
  int result = -1;
  ASSERT_EQ(host.Open(&param, &result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(EchoOf(DRVMSG_OPEN), (std::vector<int64_t>{reinterpret_cast<intptr_t>(&param),
                                                       reinterpret_cast<intptr_t>(&result), 0x12345678, 0}));

  int flags = 0;
  ASSERT_EQ(host.GetFlags(&flags), DRVRET_OK);
  EXPECT_EQ(flags, MEDIA_AUDIO | MEDIA_VIDEO);

  // The copies' format blocks come from CoTaskMemAlloc in the plug-in and are freed here.
  CMediaType audio, video;
  ASSERT_EQ(host.GetMediaType(MEDIA_AUDIO, &audio), DRVRET_OK);
  ASSERT_EQ(host.GetMediaType(MEDIA_VIDEO, &video), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(*audio.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*audio.FormatType(), FORMAT_WaveFormatEx));
  WAVEFORMATEX wave = TestWaveFormat();
  ASSERT_EQ(audio.FormatLength(), sizeof(wave));
  EXPECT_EQ(std::memcmp(audio.Format(), &wave, sizeof(wave)), 0);
  EXPECT_TRUE(IsEqualGUID(*video.Subtype(), MEDIASUBTYPE_YV12));
  ASSERT_EQ(video.FormatLength(), sizeof(VIDEOINFOHEADER) + sizeof(kTestVideoConfig));
  EXPECT_EQ(std::memcmp(video.Format() + sizeof(VIDEOINFOHEADER), kTestVideoConfig, sizeof(kTestVideoConfig)), 0);
  CMediaType other;
  EXPECT_EQ(host.GetMediaType(3, &other), DRVRET_FAIL);

  ASSERT_EQ(host.Start(), DRVRET_OK);
  // The driver sends this message when it has delivered its samples. Waiting for it first makes
  // the exact count below independent of timing.
  ASSERT_TRUE(host.WaitForMessages(kDeliveryDone, 1, 10000));
  auto samples = host.Samples();
  ASSERT_EQ(samples.size(), static_cast<size_t>(kTestSampleCount));
  for (int i = 0; i < kTestSampleCount; ++i) {
    // The expected header and data come from the same functions the driver uses, rebuilt from the
    // sample's index, so the order of delivery is checked as well.
    SampleHeader expect = TestSampleHeader(i);
    EXPECT_EQ(std::memcmp(&samples[i].header, &expect, sizeof(expect)), 0) << i;
    EXPECT_EQ(samples[i].data, TestSampleData(i)) << i;
    EXPECT_NE(samples[i].threadId, self) << i;
  }
  EXPECT_EQ(host.Stop(), DRVRET_OK);
  EXPECT_EQ(host.Close(), DRVRET_OK);
  // EchoOf already checks that close ran exactly once; the size confirms a complete set of values.
  EXPECT_EQ(EchoOf(DRVMSG_CLOSE).size(), static_cast<size_t>(kEchoValueCount));

  EXPECT_EQ(host.Destroy(), DRVRET_OK);
  // Sent while the object is being destroyed, so the host's callback and its user data have to
  // stay valid until Destroy returns.
  EXPECT_EQ(host.Messages(kEchoDestroyed).size(), 1u);
}

TEST_F(TestPlugin, PassesRequestsOnWithTheirArguments) {
  GUID guid = {};
  ASSERT_EQ(host.Call(DRVMSG_GET_DRIVER_GUID, &guid), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(guid, kTestDriverGuid));
  ASSERT_EQ(host.Call(DRVMSG_GET_CATEGORY_GUID, &guid), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(guid, DRIVER_CATEGORY_GUID));
  int ptz = 0;
  ASSERT_EQ(host.Call(DRVMSG_QUERY_PTZ, &ptz), DRVRET_OK);
  EXPECT_EQ(ptz, 1);

  ASSERT_EQ(host.Call(DRVMSG_KEY_FRAME), DRVRET_OK);
  EXPECT_EQ(EchoOf(DRVMSG_KEY_FRAME).size(), static_cast<size_t>(kEchoValueCount));
  ASSERT_EQ(host.CallValues(DRVMSG_SET_PTZ_SPEED, 6), DRVRET_OK);
  EXPECT_EQ(EchoOf(DRVMSG_SET_PTZ_SPEED)[0], 6);
  ASSERT_EQ(host.CallValues(DRVMSG_PTZ_CONTROL, static_cast<intptr_t>(0xFFFF0005u), 40), DRVRET_OK);
  // Low half, unsigned high half, the same half as the signed command, then the parameter, as when
  // the object is called directly.
  EXPECT_EQ(EchoOf(DRVMSG_PTZ_CONTROL), (std::vector<int64_t>{5, 0xFFFF, -1, 40}));

  BYTE data[] = {0x81, 0x01, 0x06, 0x01, 0xFF};
  // The length travels in the second pointer parameter as a plain number.
  ASSERT_EQ(host.Call(DRVMSG_PTZ_DATA, data, AsPointer(sizeof(data))), DRVRET_OK);
  auto echoes = host.Messages(kEchoBase + DRVMSG_PTZ_DATA);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(EchoBytes(echoes[0].payload), std::vector<BYTE>(data, data + sizeof(data)));

  EXPECT_EQ(host.Call(DRVMSG_USER_MESSAGE, data, AsPointer(sizeof(data))), DRVRET_OK);
  EXPECT_EQ(host.CallValues(DRVMSG_SET_USER_VALUE, 12), DRVRET_OK);

  // Through the export, 13 is the build's text; the object's own one is not asked.
  EXPECT_EQ(host.Description(), "Stellavorian Test Driver");
  EXPECT_TRUE(host.Messages(kEchoBase + DRVMSG_GET_DESCRIPTION).empty());
}

TEST_F(TestPlugin, TypesOfADriverThatNeverOpenedAreEmpty) {
  int flags = -1;
  ASSERT_EQ(host.GetFlags(&flags), DRVRET_OK);
  EXPECT_EQ(flags, 0);
  CMediaType audio;
  // Gives the record a format block beforehand, so the zero length and null pointer below must be
  // the result of the call.
  audio.AllocFormatBuffer(8);
  ASSERT_EQ(host.GetMediaType(MEDIA_AUDIO, &audio), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(*audio.Type(), GUID()));
  EXPECT_EQ(audio.FormatLength(), 0u);
  EXPECT_EQ(audio.Format(), nullptr);
  EXPECT_TRUE(audio.bFixedSizeSamples);
  EXPECT_EQ(audio.lSampleSize, 1u);
}

}  // namespace
