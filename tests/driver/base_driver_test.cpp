/*
 * Sends message codes straight to a CTestDriver object, without loading a plug-in, and checks how
 * the base class routes them and what state it keeps. The test driver reports an operation through
 * the host's message callback as type kEchoBase plus the code, with the arguments it received as
 * payload. The fixture therefore installs its recorder first; a test then calls HandleMessage and
 * reads the last echo. Media types exist only after an open, so the tests look at them both before
 * and after one. The callback invokers and the static picture size table are checked by direct
 * calls.
 */
#include "driver/base_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "share/net_protocol.h"
#include "test_driver.h"

namespace {

// Entries of types and payloads with the same index belong to the same message.
struct Recorded {
  std::vector<int> types;
  std::vector<std::vector<BYTE>> payloads;
  std::vector<void*> users;
};

// The payload is copied, so it can be read after the callback has returned. A null payload is
// stored as an empty one, whatever length comes with it.
void RecordMessage(int type, const BYTE* payload, int length, void* user) {
  Recorded* r = static_cast<Recorded*>(user);
  r->types.push_back(type);
  r->payloads.emplace_back(payload, payload + (payload != nullptr ? length : 0));
}

// Message parameters travel as pointers, so plain numbers are cast. Going through intptr_t keeps
// the sign: -3 arrives as -3.
void* AsPointer(intptr_t v) { return reinterpret_cast<void*>(v); }

// A driver whose host records every message callback.
class BaseDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(driver.SetMessageCallback(&RecordMessage, &recorded), DRVRET_OK); }

  // The values of the one echo that the last message produced.
  std::vector<int64_t> LastEcho(int nMsg) {
    // ASSERT macros cannot be used in a function that returns a value, so the empty case is
    // reported and then left by hand, before back() is called on an empty vector.
    EXPECT_FALSE(recorded.types.empty());
    if (recorded.types.empty()) return {};
    EXPECT_EQ(recorded.types.back(), kEchoBase + nMsg);
    return EchoValues(recorded.payloads.back());
  }

  // An empty type is all zero except for fixed-size samples of size 1, the defaults that
  // InitMediaType sets. The whole record is compared, padding included, so any byte the driver
  // leaves unwritten counts.
  void ExpectEmptyType(const AM_MEDIA_TYPE& mt) {
    AM_MEDIA_TYPE empty = {};
    empty.bFixedSizeSamples = TRUE;
    empty.lSampleSize = 1;
    EXPECT_EQ(std::memcmp(&mt, &empty, sizeof(mt)), 0);
  }

  // Must stay declared before driver. Members are destroyed in reverse order, and the test driver
  // still sends a message when it is destroyed, so the recorder has to outlive it.
  Recorded recorded;
  CTestDriver driver;
};

TEST_F(BaseDriverTest, RefusesCodesWithoutOperation) {
  // Create and destroy are refused here because they are not operations of an existing object. The
  // unchanged record count shows that no operation ran behind the refusal.
  for (int code : {DRVMSG_CREATE, DRVMSG_DESTROY, 14, 15, 16, 17, 18, 19, 20, 25, 26, 30, 31, 1000, -1, -100}) {
    size_t before = recorded.types.size();
    EXPECT_EQ(driver.HandleMessage(code, nullptr, nullptr), DRVRET_FAIL) << code;
    EXPECT_EQ(recorded.types.size(), before) << code;
  }
}

// Delivery runs on a thread of its own; the plug-in tests cover start.
TEST_F(BaseDriverTest, RoutesEachCodeToItsOperationWithItsArguments) {
  int result = -7;
  BYTE ptz[] = {0xA0, 0x01, 0x02};
  GUID guid = {};
  int out = 0;
  char text[64] = {};
  ConnectParam param = {};
  param.nPort = 5830;
  struct Case {
    int nMsg;
    void* p1;
    void* p2;
    std::vector<int64_t> values;
  };
  // Each row lists the message, its two parameters and the four values the echo must hold. For PTZ
  // control, 0x00150002 splits into low half 2 and high half 0x15, then comes the command as the
  // driver reads it, again 0x15, and the second parameter, -9.
  std::vector<Case> cases = {
      {DRVMSG_OPEN, &param, &result, {reinterpret_cast<intptr_t>(&param), reinterpret_cast<intptr_t>(&result), 5830, 0}},
      {DRVMSG_CLOSE, nullptr, nullptr, {0, 0, 0, 0}},
      {DRVMSG_STOP, nullptr, nullptr, {0, 0, 0, 0}},
      {DRVMSG_KEY_FRAME, nullptr, nullptr, {0, 0, 0, 0}},
      {DRVMSG_GET_DRIVER_GUID, &guid, nullptr, {reinterpret_cast<intptr_t>(&guid), 0, 0, 0}},
      {DRVMSG_GET_CATEGORY_GUID, &guid, nullptr, {reinterpret_cast<intptr_t>(&guid), 0, 0, 0}},
      {DRVMSG_GET_DESCRIPTION, text, nullptr, {reinterpret_cast<intptr_t>(text), 0, 0, 0}},
      {DRVMSG_QUERY_PTZ, &out, nullptr, {reinterpret_cast<intptr_t>(&out), 0, 0, 0}},
      {DRVMSG_SET_PTZ_SPEED, AsPointer(-3), nullptr, {-3, 0, 0, 0}},
      {DRVMSG_PTZ_CONTROL, AsPointer(0x00150002), AsPointer(-9), {2, 0x15, 0x15, -9}},
      {DRVMSG_PTZ_DATA, ptz, AsPointer(3), {reinterpret_cast<intptr_t>(ptz), 3, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver.HandleMessage(c.nMsg, c.p1, c.p2), DRVRET_OK) << c.nMsg;
    EXPECT_EQ(LastEcho(c.nMsg), c.values) << c.nMsg;
  }
  // The PTZ data row must stay last: this reads the bytes that follow the values in the most
  // recent echo.
  EXPECT_EQ(EchoBytes(recorded.payloads.back()), std::vector<BYTE>(ptz, ptz + 3));
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(text, kTestDriverOwnDescription);
  EXPECT_EQ(out, 1);
  // Both GUID rows write to the same variable, and the category row comes second, so its value is
  // the one left.
  EXPECT_TRUE(IsEqualGUID(guid, DRIVER_CATEGORY_GUID));
}

TEST_F(BaseDriverTest, PtzControlSplitsTheFirstParameterIntoUnsignedHalves) {
  // The low half is 5 and the high half is 0xFFFF, which has to arrive as 65535 and not as a
  // negative number.
  ASSERT_EQ(driver.HandleMessage(DRVMSG_PTZ_CONTROL, AsPointer(static_cast<intptr_t>(0xFFFF0005u)), AsPointer(7)),
            DRVRET_OK);
  // The driver takes the command as the signed high half: -1.
  EXPECT_EQ(LastEcho(DRVMSG_PTZ_CONTROL), (std::vector<int64_t>{5, 0xFFFF, -1, 7}));
}

TEST_F(BaseDriverTest, OwnOperationsAnswerOkAndKeepTheUserValue) {
  BYTE data[] = {1, 2, 3};
  size_t before = recorded.types.size();
  EXPECT_EQ(driver.HandleMessage(DRVMSG_USER_MESSAGE, data, AsPointer(3)), DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_SET_USER_VALUE, AsPointer(-42), nullptr), DRVRET_OK);
  EXPECT_EQ(driver.UserValue(), -42);
  // User messages and the user value are handled without an echo, so the number of records stays
  // the same.
  EXPECT_EQ(recorded.types.size(), before);
}

TEST_F(BaseDriverTest, FlagsAndTypesOfANewDriverAreEmpty) {
  int flags = -1;
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_FLAGS, &flags, nullptr), DRVRET_OK);
  EXPECT_EQ(flags, 0);
  // A null destination is accepted and answered with OK, unlike a null media type record, which is
  // refused.
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_FLAGS, nullptr, nullptr), DRVRET_OK);
  for (int selector : {MEDIA_AUDIO, MEDIA_VIDEO}) {
    AM_MEDIA_TYPE mt;
    // Filled with a pattern so that a field the driver does not write fails the comparison.
    std::memset(&mt, 0xCD, sizeof(mt));
    EXPECT_EQ(driver.GetMediaType(selector, &mt), DRVRET_OK);
    ExpectEmptyType(mt);
  }
}

TEST_F(BaseDriverTest, RefusesOtherSelectorsAndANullRecord) {
  AM_MEDIA_TYPE mt = {};
  // The selector has to be exactly MEDIA_AUDIO or MEDIA_VIDEO; it is not read as a set of flags.
  for (int selector : {0, 3, 4, -1}) EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_MEDIA_TYPE, AsPointer(selector), &mt), DRVRET_FAIL);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_GET_MEDIA_TYPE, AsPointer(MEDIA_AUDIO), nullptr), DRVRET_FAIL);
}

TEST_F(BaseDriverTest, CopiesBuiltTypesIntoBlocksTheCallerOwns) {
  int result = -1;
  ConnectParam param = {};
  // The open is what builds the types. Without it, both would still be empty.
  ASSERT_EQ(driver.HandleMessage(DRVMSG_OPEN, &param, &result), DRVRET_OK);
  int flags = 0;
  driver.GetMediaFlags(&flags);
  EXPECT_EQ(flags, MEDIA_AUDIO | MEDIA_VIDEO);

  AM_MEDIA_TYPE first = {}, second = {};
  ASSERT_EQ(driver.HandleMessage(DRVMSG_GET_MEDIA_TYPE, AsPointer(MEDIA_VIDEO), &first), DRVRET_OK);
  ASSERT_EQ(driver.HandleMessage(DRVMSG_GET_MEDIA_TYPE, AsPointer(MEDIA_VIDEO), &second), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(first.majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(first.subtype, MEDIASUBTYPE_YV12));
  EXPECT_TRUE(IsEqualGUID(first.formattype, FORMAT_VideoInfo));
  ASSERT_EQ(first.cbFormat, sizeof(VIDEOINFOHEADER) + sizeof(kTestVideoConfig));
  ASSERT_NE(first.pbFormat, nullptr);
  // Each call allocates a block of its own, which the caller must free with CoTaskMemFree.
  EXPECT_NE(first.pbFormat, second.pbFormat);
  VIDEOINFOHEADER expect = TestVideoInfo();
  EXPECT_EQ(std::memcmp(first.pbFormat, &expect, sizeof(expect)), 0);
  EXPECT_EQ(std::memcmp(first.pbFormat + sizeof(expect), kTestVideoConfig, sizeof(kTestVideoConfig)), 0);

  // Freeing one copy leaves the other and the driver's own block intact.
  CoTaskMemFree(first.pbFormat);
  EXPECT_EQ(std::memcmp(second.pbFormat, &expect, sizeof(expect)), 0);
  CoTaskMemFree(second.pbFormat);

  AM_MEDIA_TYPE audio = {};
  ASSERT_EQ(driver.GetMediaType(MEDIA_AUDIO, &audio), DRVRET_OK);
  WAVEFORMATEX wave = TestWaveFormat();
  ASSERT_EQ(audio.cbFormat, sizeof(wave));
  EXPECT_EQ(std::memcmp(audio.pbFormat, &wave, sizeof(wave)), 0);
  EXPECT_EQ(audio.lSampleSize, 176400u);
  FreeMediaType(audio);
}

// Copies the header but keeps just the data pointer, so a test can check that the invoker passes
// on the very pointer it was given.
void RecordSample(const SampleHeader* header, const BYTE* data, void* user) {
  auto* seen = static_cast<std::vector<std::pair<SampleHeader, const BYTE*>>*>(user);
  seen->push_back({*header, data});
}

void RecordNotify(int code, void* user) { static_cast<std::vector<int>*>(user)->push_back(code); }

TEST_F(BaseDriverTest, InvokersCallTheStoredCallbackWithItsUserPointer) {
  std::vector<std::pair<SampleHeader, const BYTE*>> samples;
  std::vector<int> notes;
  SampleHeader header = TestSampleHeader(1);
  BYTE data[4] = {};

  // Nothing is set yet: the invokers do nothing.
  driver.CallSampleCallback(&header, data);
  // The fixture sets a message callback and no others, so the sample and notify callbacks are
  // still null here.
  driver.CallNotifyCallback(3);

  // As a message, the function travels in the first parameter and its user pointer in the second.
  EXPECT_EQ(driver.HandleMessage(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&RecordSample), &samples),
            DRVRET_OK);
  EXPECT_EQ(driver.HandleMessage(DRVMSG_SET_NOTIFY_CALLBACK, reinterpret_cast<void*>(&RecordNotify), &notes),
            DRVRET_OK);
  driver.CallSampleCallback(&header, data);
  driver.CallNotifyCallback(3);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(std::memcmp(&samples[0].first, &header, sizeof(header)), 0);
  EXPECT_EQ(samples[0].second, data);
  EXPECT_EQ(notes, std::vector<int>{3});

  Recorded other;
  EXPECT_EQ(driver.HandleMessage(DRVMSG_SET_MESSAGE_CALLBACK, reinterpret_cast<void*>(&RecordMessage), &other),
            DRVRET_OK);
  BYTE payload[] = {9, 8};
  driver.CallMessageCallback(77, payload, 2);
  EXPECT_EQ(other.types, std::vector<int>{77});
  EXPECT_EQ(other.payloads[0], std::vector<BYTE>(payload, payload + 2));
  // The recorder other ends with this test body, while the driver lives on until the fixture is
  // destroyed and sends one more message then. The callback must point back to the fixture's
  // recorder before that.
  driver.SetMessageCallback(&RecordMessage, &recorded);

  // A null callback silences the invoker again.
  driver.SetSampleCallback(nullptr, &samples);
  driver.CallSampleCallback(&header, data);
  EXPECT_EQ(samples.size(), 1u);
}

// Norms 1 and 2 have entries for indexes 0 to 4. The last row of cases steps just outside on each
// side, with norms 0 and 3 and indexes 5 and -1, and expects 0 by 0 instead of a read past the
// table.
TEST(BaseDriverVideoSize, StandardSizesAndZeroOutsideTheTable) {
  struct {
    int norm, index, width, height;
  } cases[] = {
      {1, 0, 528, 320}, {1, 1, 352, 240}, {1, 2, 176, 120}, {1, 3, 704, 480}, {1, 4, 704, 240},
      {2, 0, 528, 384}, {2, 1, 352, 288}, {2, 2, 176, 144}, {2, 3, 704, 576}, {2, 4, 704, 288},
      {0, 0, 0, 0},     {3, 1, 0, 0},     {1, 5, 0, 0},     {2, -1, 0, 0},
  };
  for (const auto& c : cases) {
    VideoSize size = CBaseDriver::GetVideoSize(c.norm, c.index);
    EXPECT_EQ(size.nWidth, c.width) << c.norm << "/" << c.index;
    EXPECT_EQ(size.nHeight, c.height) << c.norm << "/" << c.index;
  }
}

}  // namespace
