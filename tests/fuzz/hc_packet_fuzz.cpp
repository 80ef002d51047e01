// The Hikvision driver's elementary-stream callback on arbitrary packets, through an open as the
// SDK drives it: a stand-in SDK in this file delivers the packets on the opening thread when the
// driver asks for a key frame, so the parameter sets it learns feed the video type as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HCNetSDK.h"
#include "driver/hikvision/hc_driver.h"

namespace {

struct Packet {
  DWORD type;
  std::vector<BYTE> bytes;  // exact size: a read past the packet is reported
};

// Baseline 640 x 480 SPS, PPS and an IDR slice: learned when the fuzzed packets give no sets,
// so that the open never waits for a key frame.
const BYTE kKeyFrame[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0x40,
                          0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};

const DWORD kTypes[] = {NET_DVR_PACKET_VIDEO_KEY, NET_DVR_PACKET_VIDEO_P, NET_DVR_PACKET_VIDEO_B,
                        NET_DVR_PACKET_AUDIO, 0, 4, 11};

NET_DVR_COMPRESSIONCFG_V30 g_config;
std::vector<Packet> g_packets;
NET_DVR_ES_CALLBACK g_callback = nullptr;
void* g_user = nullptr;
const Packet* g_current = nullptr;

void Deliver(const Packet& packet) {
  NET_DVR_PACKET_INFO_EX info;
  std::memset(&info, 0, sizeof info);
  info.dwPacketType = packet.type;
  info.dwPacketSize = static_cast<DWORD>(packet.bytes.size());
  info.pPacketBuffer = packet.bytes.empty() ? nullptr : const_cast<BYTE*>(packet.bytes.data());
  g_current = &packet;
  if (g_callback != nullptr) g_callback(0, &info, g_user);
  g_current = nullptr;
}

// Every sample lies inside the packet it came from.
void OnSample(const SampleHeader* header, const BYTE* data, void*) {
  if (g_current == nullptr || header->nLength <= 0) std::abort();
  const BYTE* begin = g_current->bytes.data();
  const BYTE* end = begin + g_current->bytes.size();
  if (data < begin || data + header->nLength != end) std::abort();
  if (header->nDataType != SAMPLE_KIND_AUDIO && header->nDataType != SAMPLE_KIND_VIDEO) std::abort();
  volatile BYTE sum = 0;
  for (int i = 0; i < header->nLength; ++i) sum = static_cast<BYTE>(sum + data[i]);
}

}  // namespace

extern "C" {
BOOL __stdcall NET_DVR_Init(void) { return TRUE; }
LONG __stdcall NET_DVR_Login_V30(char*, WORD, char*, char*, LPNET_DVR_DEVICEINFO_V30) { return 0; }
BOOL __stdcall NET_DVR_Logout_V30(LONG) { return TRUE; }
BOOL __stdcall NET_DVR_GetDVRConfig(LONG, DWORD, LONG, LPVOID out, DWORD size, LPDWORD returned) {
  if (size < sizeof g_config) return FALSE;
  std::memcpy(out, &g_config, sizeof g_config);
  *returned = sizeof g_config;
  return TRUE;
}
LONG __stdcall NET_DVR_RealPlay(LONG, LPNET_DVR_CLIENTINFO) { return 0; }
BOOL __stdcall NET_DVR_StopRealPlay(LONG) {
  g_callback = nullptr;
  return TRUE;
}
BOOL __stdcall NET_DVR_SetESRealPlayCallBack(LONG, NET_DVR_ES_CALLBACK callback, void* user) {
  g_callback = callback;
  g_user = user;
  return TRUE;
}
BOOL __stdcall NET_DVR_MakeKeyFrame(LONG, LONG) {
  for (const Packet& packet : g_packets) Deliver(packet);
  return TRUE;
}
BOOL __stdcall NET_DVR_MakeKeyFrameSub(LONG, LONG) {
  const Packet key{NET_DVR_PACKET_VIDEO_KEY, std::vector<BYTE>(kKeyFrame, kKeyFrame + sizeof kKeyFrame)};
  Deliver(key);
  return TRUE;
}
BOOL __stdcall NET_DVR_PTZControl(LONG, DWORD, DWORD) { return TRUE; }
BOOL __stdcall NET_DVR_PTZControlWithSpeed(LONG, DWORD, DWORD, DWORD) { return TRUE; }
BOOL __stdcall NET_DVR_PTZPreset(LONG, DWORD, DWORD) { return TRUE; }
BOOL __stdcall NET_DVR_TransPTZ(LONG, char*, DWORD) { return TRUE; }
}

// Input: audio encoding, rate code, video encoding, delivery flag, then packets of a type
// selector, a 2-byte little-endian length and the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::memset(&g_config, 0, sizeof g_config);
  g_config.struMainStream.byAudioEncType = data[0];
  g_config.struMainStream.byAudioSamplingRate = data[1];
  g_config.struMainStream.byVideoEncType = data[2];
  const bool deliver = data[3] & 1;

  g_packets.clear();
  for (size_t at = 4; at + 3 <= size;) {
    const DWORD type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    g_packets.push_back(Packet{type, std::vector<BYTE>(data + at, data + at + length)});
    at += length;
  }

  static CHCDriver* driver = new CHCDriver;
  driver->SetSampleCallback(OnSample, nullptr);
  if (deliver) {
    driver->StartDeliver();
  } else {
    driver->StopDeliver();
  }
  driver->OpenDevice("camera", 8000, "user", "password", 1, 0);
  // Once open, the same packets as the SDK's thread would go on delivering them.
  for (const Packet& packet : g_packets) Deliver(packet);
  driver->CloseDevice();
  return 0;
}
