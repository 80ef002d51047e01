/*
 * A scripted driver whose handlers report the message they received, with its arguments, through
 * the message callback. Echo packs that report, and EchoValues and EchoBytes unpack it on the test
 * side. Open fills the audio and video types, StartDeliver sends a fixed run of samples from its
 * own thread, and StopDeliver waits for that thread. Samples depend only on their index, so a test
 * can compute the same ones and compare.
 */
#include "test_driver.h"

#include <cstring>

#include "driver/driver_entry.h"
#include "share/net_protocol.h"

IDriverControl* NewBuildDriver() { return new CTestDriver; }

const char* BuildDriverName() { return "Test Driver"; }

namespace {

// Null becomes 0. In a 32-bit build a high address turns negative, so compare it with a value
// converted the same way.
int64_t Value(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

std::vector<int64_t> EchoValues(const std::vector<BYTE>& payload) {
  std::vector<int64_t> values;
  // Stops at kEchoValueCount values and ignores an incomplete one: 12 bytes give a single value.
  for (size_t i = 0; i + 8 <= payload.size() && values.size() < kEchoValueCount; i += 8) {
    uint64_t v = 0;
    // The lowest byte comes first in the payload, so the loop starts from the highest: 01 02 and
    // six zeros give 0x0201.
    for (int b = 7; b >= 0; --b) v = (v << 8) | payload[i + b];
    values.push_back(static_cast<int64_t>(v));
  }
  return values;
}

std::vector<BYTE> EchoBytes(const std::vector<BYTE>& payload) {
  size_t head = 8 * kEchoValueCount;
  return payload.size() > head ? std::vector<BYTE>(payload.begin() + head, payload.end()) : std::vector<BYTE>();
}

SampleHeader TestSampleHeader(int i) {
  SampleHeader h;
  h.nDataType = i % 2 == 0 ? SAMPLE_KIND_VIDEO : SAMPLE_KIND_AUDIO;
  h.nLength = static_cast<int32_t>(TestSampleData(i).size());
  // Starts above 32 bits, so a time stamp cut to 32 bits would show. Samples are 400000 apart.
  h.llTimeStamp = 0x100000000LL + 400000LL * i;
  h.nFlags = i == 0 ? 1 : 0;
  h.nReserved = 0x5A5A5A5A;
  return h;
}

std::vector<BYTE> TestSampleData(int i) {
  // Lengths run 100, 137, 174 and so on, and sample 1 starts with byte 31, so mixed-up samples do
  // not match.
  std::vector<BYTE> data(100 + 37 * i);
  for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<BYTE>(i * 31 + j);
  return data;
}

WAVEFORMATEX TestWaveFormat() {
  WAVEFORMATEX w = {};
  w.wFormatTag = 1;
  w.nChannels = 2;
  w.nSamplesPerSec = 44100;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = 176400;
  return w;
}

VIDEOINFOHEADER TestVideoInfo() {
  VIDEOINFOHEADER v = {};
  v.AvgTimePerFrame = 400000;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = 320;
  v.bmiHeader.biHeight = 180;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 12;
  v.bmiHeader.biCompression = MAKEFOURCC('Y', 'V', '1', '2');
  // 320 x 12 / 8 is 480 bytes a row, already a multiple of four; 180 rows make 86400.
  v.bmiHeader.biSizeImage = 320 * 12 / 8 * 180;
  return v;
}

CTestDriver::~CTestDriver() {
  // Joins the delivery thread, which must not outlive the object. It also echoes a stop, so the
  // host sees that before the destroyed message.
  StopDeliver();
  CallMessageCallback(kEchoDestroyed, nullptr, 0);
}

void CTestDriver::Echo(int nMsg, std::vector<int64_t> values, const BYTE* data, int len) {
  // Pads with zeros to a fixed count, so extra data starts at byte 8 * kEchoValueCount. Values
  // beyond the count are dropped; PtzControl passes four.
  values.resize(kEchoValueCount);
  std::vector<BYTE> payload;
  for (int64_t v : values)
    for (int b = 0; b < 8; ++b) payload.push_back(static_cast<BYTE>(static_cast<uint64_t>(v) >> (8 * b)));
  if (data != nullptr && len > 0) payload.insert(payload.end(), data, data + len);
  CallMessageCallback(kEchoBase + nMsg, payload.data(), static_cast<int>(payload.size()));
}

int CTestDriver::GetDriverGuid(GUID* out) {
  Echo(DRVMSG_GET_DRIVER_GUID, {Value(out)});
  if (out != nullptr) *out = kTestDriverGuid;
  return DRVRET_OK;
}

int CTestDriver::GetDescription(char* out) {
  Echo(DRVMSG_GET_DESCRIPTION, {Value(out)});
  if (out != nullptr) std::strcpy(out, kTestDriverOwnDescription);
  return DRVRET_OK;
}

int CTestDriver::Open(const ConnectParam* param, int* result) {
  // Sent before the null check, so a refused open is reported too, with -1 as the port.
  Echo(DRVMSG_OPEN, {Value(param), Value(result), param != nullptr ? static_cast<int64_t>(param->nPort) : -1});
  if (param == nullptr) return DRVRET_FAIL;

  WAVEFORMATEX wave = TestWaveFormat();
  // On a second open the old format block is released before InitMediaType resets the fields.
  m_AudioType.ResetFormatBuffer();
  m_AudioType.InitMediaType();
  m_AudioType.SetType(&MEDIATYPE_Audio);
  m_AudioType.SetSubtype(&MEDIASUBTYPE_PCM);
  m_AudioType.SetFormatType(&FORMAT_WaveFormatEx);
  m_AudioType.lSampleSize = wave.nAvgBytesPerSec;
  std::memcpy(m_AudioType.AllocFormatBuffer(sizeof(wave)), &wave, sizeof(wave));

  VIDEOINFOHEADER video = TestVideoInfo();
  m_VideoType.ResetFormatBuffer();
  m_VideoType.InitMediaType();
  m_VideoType.SetType(&MEDIATYPE_Video);
  m_VideoType.SetSubtype(&MEDIASUBTYPE_YV12);
  m_VideoType.SetFormatType(&FORMAT_VideoInfo);
  m_VideoType.lSampleSize = video.bmiHeader.biSizeImage;
  // One block holds the header with the configuration directly behind it, the layout
  // BuildVideoType is tested for.
  BYTE* block = m_VideoType.AllocFormatBuffer(sizeof(video) + sizeof(kTestVideoConfig));
  std::memcpy(block, &video, sizeof(video));
  std::memcpy(block + sizeof(video), kTestVideoConfig, sizeof(kTestVideoConfig));

  m_dwMediaFlags = MEDIA_AUDIO | MEDIA_VIDEO;
  if (result != nullptr) *result = 0;
  return DRVRET_OK;
}

int CTestDriver::Close() {
  Echo(DRVMSG_CLOSE, {});
  return DRVRET_OK;
}

int CTestDriver::StartDeliver() {
  Echo(DRVMSG_START, {});
  // Assigning over a joinable std::thread ends the process, so an earlier run is waited for first.
  if (m_deliverer.joinable()) m_deliverer.join();
  m_deliverer = std::thread([this] { Deliver(); });
  return DRVRET_OK;
}

int CTestDriver::StopDeliver() {
  // Delivery is not cut short: the stop echo follows the last sample and kDeliveryDone. A sample
  // callback must not get here, since it runs on the thread being joined.
  if (m_deliverer.joinable()) m_deliverer.join();
  Echo(DRVMSG_STOP, {});
  return DRVRET_OK;
}

void CTestDriver::Deliver() {
  for (int i = 0; i < kTestSampleCount; ++i) {
    SampleHeader header = TestSampleHeader(i);
    // Lives for one pass only, so the callback has to copy what it keeps.
    std::vector<BYTE> data = TestSampleData(i);
    CallSampleCallback(&header, data.data());
  }
  CallMessageCallback(kDeliveryDone, nullptr, 0);
}

int CTestDriver::RequestKeyFrame() {
  Echo(DRVMSG_KEY_FRAME, {});
  return DRVRET_OK;
}

int CTestDriver::GetCategoryGuid(GUID* out) {
  Echo(DRVMSG_GET_CATEGORY_GUID, {Value(out)});
  if (out != nullptr) *out = DRIVER_CATEGORY_GUID;
  return DRVRET_OK;
}

int CTestDriver::QueryPtzSupport(int* out) {
  Echo(DRVMSG_QUERY_PTZ, {Value(out)});
  if (out != nullptr) *out = 1;
  return DRVRET_OK;
}

int CTestDriver::PtzControl(int low, int command, int param) {
  // The command goes out twice, whole and cut to a signed 16-bit value: 0xFFFF gives 65535 and -1.
  Echo(DRVMSG_PTZ_CONTROL, {low, command, static_cast<int16_t>(command), param});
  return DRVRET_OK;
}

int CTestDriver::SendPtzData(const BYTE* data, int len) {
  // With null data or a length of zero or less, the length is still echoed but no bytes follow.
  Echo(DRVMSG_PTZ_DATA, {Value(data), len}, data, len);
  return DRVRET_OK;
}

int CTestDriver::SetPtzSpeed(int speedCode) {
  Echo(DRVMSG_SET_PTZ_SPEED, {speedCode});
  return DRVRET_OK;
}
