/*
 * Maps the host's driver operations onto one pull client. Calls go down to the client; its samples
 * and messages come back through two static functions that recover the driver from the user
 * pointer and call the host's callbacks. Opening must come before the media types are of use,
 * since it builds them from the stream info of the connected client.
 */
#include "driver/5830/driver_5830.h"

#include "driver/driver_entry.h"

C5830Driver::C5830Driver() {
  m_Client.SetUdpMode(0);
  // Registered before any connect, with this as the user pointer that OnClientSample and
  // OnClientMessage cast back.
  m_Client.SetSampleCallback(OnClientSample, this);
  m_Client.SetMessageCallback(OnClientMessage, this);
}

// Disconnects while the client and the base's callback pointers still exist.
C5830Driver::~C5830Driver() { Close(); }

int C5830Driver::GetDriverGuid(GUID* out) {
  if (out != nullptr) *out = DRIVER_5830_GUID;
  return DRVRET_OK;
}

int C5830Driver::GetDescription(char* out) { return GetDriverDescription(out); }

int C5830Driver::Open(const ConnectParam* param, int* result) {
  // Cleared first, so a failed connect leaves no media announced from an earlier stream.
  m_dwMediaFlags = 0;
  if (param == nullptr || m_Client.Connect(param) != 0) return DRVRET_FAIL;
  const StreamInfo* info = m_Client.GetStreamInfo();
  // Each type is tried on its own: audio alone gives flags 1, both give 3. A type that can't be
  // built doesn't fail the open, it only leaves its bit clear.
  if (BuildAudioType(&m_AudioType, info->cAudioCodec, info->byAudioExtra, info->byAudioExtraLen) == S_OK)
    m_dwMediaFlags |= MEDIA_AUDIO;
  if (BuildVideoType(&m_VideoType, info->cVideoCodec, info->byVideoExtra, info->byVideoExtraLen) == S_OK)
    m_dwMediaFlags |= MEDIA_VIDEO;
  if (result != nullptr) *result = 0;
  return DRVRET_OK;
}

int C5830Driver::Close() {
  m_Client.Disconnect();
  return DRVRET_OK;
}

int C5830Driver::StartDeliver() {
  m_Client.StartDeliver();
  return DRVRET_OK;
}

int C5830Driver::StopDeliver() {
  m_Client.StopDeliver();
  return DRVRET_OK;
}

int C5830Driver::RequestKeyFrame() {
  m_Client.RequestKeyFrame();
  return DRVRET_OK;
}

int C5830Driver::GetCategoryGuid(GUID* out) {
  if (out != nullptr) *out = DRIVER_CATEGORY_GUID;
  return DRVRET_OK;
}

int C5830Driver::QueryPtzSupport(int* out) {
  if (out != nullptr) *out = 1;
  return DRVRET_OK;
}

int C5830Driver::PtzControl(int, int command, int param) {
  // The command arrives as an unsigned 16-bit half; the cast restores its sign, so 0xFFFF becomes
  // -1.
  m_Client.SendPtzControl(static_cast<int16_t>(command), param, 0);
  return DRVRET_OK;
}

int C5830Driver::SendPtzData(const BYTE* data, int len) {
  m_Client.SendPtzData(data, len);
  return DRVRET_OK;
}

int C5830Driver::SetPtzSpeed(int speedCode) {
  m_Client.SetPtzSpeed(static_cast<uint32_t>(speedCode));
  return DRVRET_OK;
}

int C5830Driver::SendUserMessage(const BYTE* data, int len) {
  m_Client.SendUserMessage(data, len);
  return DRVRET_OK;
}

void C5830Driver::OnClientSample(const SampleHeader* header, const BYTE* data, void* driver) {
  static_cast<C5830Driver*>(driver)->CallSampleCallback(header, data);
}

void C5830Driver::OnClientMessage(int type, const BYTE* payload, int length, void* driver) {
  static_cast<C5830Driver*>(driver)->CallMessageCallback(type, payload, length);
}
