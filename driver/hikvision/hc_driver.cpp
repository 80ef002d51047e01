/*
 * Plays one live stream of a device through the vendor's SDK and passes its elementary-stream
 * packets to the host. Opening logs in, reads the compression settings, starts the play and then
 * waits on an event until the packet callback has captured the SPS and PPS that the video type is
 * built from. Later packets take the same callback to the host, as long as delivery is switched
 * on. The deliver and parameter-set flags are atomic because the SDK's thread reads them while the
 * host's calls change them.
 */
#include "driver/hikvision/hc_driver.h"

#include <mmsystem.h>

#include <climits>
#include <cstring>

#include "driver/driver_entry.h"
#include "share/media_type_builders.h"
#include "share/net_protocol.h"
#include "share/seh_guard.h"
#include "share/sps/aac_config.h"
#include "share/sps/annexb.h"
#include "share/sps/number_pair.h"

namespace {

// Longest time that an open waits for the first parameter sets.
const DWORD kParamSetWaitMs = 1000;

// Device encoding codes of the compression configuration.
const int kDeviceAudioG711U = 1;
const int kDeviceAudioG711A = 2;
const int kDeviceAudioAac = 7;

const int kSpeedNormal = 4;
const int kSpeedLow = 2;
const int kSpeedHigh = 6;

// The SDK's stop flag: 0 starts a move, 1 ends it.
const DWORD kPtzStart = 0;
const DWORD kPtzEnd = 1;
// Every move that PTZ_STOP has to end, since the command doesn't say which one is running.
const DWORD kStopOrder[] = {TILT_UP, TILT_DOWN, PAN_LEFT, PAN_RIGHT, ZOOM_IN, ZOOM_OUT};

// Turns the device's rate codes into hertz, code 1 into 16000 for example. Other values pass
// unchanged, which keeps the preset 8000 as it is.
int SampleRateOf(int code) {
  switch (code) {
    case 1: return 16000;
    case 2: return 32000;
    case 3: return 48000;
    case 4: return 44100;
    default: return code;
  }
}

// Returns -1 for an encoding that has no codec code here; callers test for a negative value.
int AudioCodecOf(int encoding) {
  switch (encoding) {
    case kDeviceAudioG711U: return AUDIO_CODEC_8K_B;
    case kDeviceAudioG711A: return AUDIO_CODEC_8K_A;
    case kDeviceAudioAac: return AUDIO_CODEC_AAC;
    default: return -1;
  }
}

int VideoCodecOf(int encoding) { return encoding == 0 || encoding == 1 ? VIDEO_CODEC_H264 : -1; }

// Milliseconds become units of 100 ns: 5 ms gives 50000. The value is widened before the
// multiplication, since a 32-bit product would overflow after about seven minutes of uptime.
LONGLONG ArrivalTime() { return static_cast<LONGLONG>(static_cast<ULONGLONG>(timeGetTime()) * 10000u); }

}  // namespace

// Both SDK handles start at -1, which means nothing is open; 0 is a valid handle. The events reset
// themselves, so a successful wait uses up the signal.
CHCDriver::CHCDriver()
    : m_bDeliver(0),
      m_lUserID(-1),
      m_lRealHandle(-1),
      m_nChannel(0),
      m_nLinkMode(0),
      m_bySps(),
      m_byPps(),
      m_nSpsLen(0),
      m_nPpsLen(0),
      m_bParamSets(0),
      m_nAudioCodec(-1),
      m_nVideoCodec(-1),
      m_hSpareEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hParamSetEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_byAacConfig(),
      m_nPtzSpeed(kSpeedNormal) {
  // One initialisation per process, also when the first drivers are created on several threads.
  static const BOOL s_bSdkInitialised = NET_DVR_Init();
  (void)s_bSdkInitialised;
}

// The play is stopped before the events are closed, because the packet callback signals one of
// them.
CHCDriver::~CHCDriver() {
  Close();
  if (m_hSpareEvent != nullptr) CloseHandle(m_hSpareEvent);
  if (m_hParamSetEvent != nullptr) CloseHandle(m_hParamSetEvent);
}

int CHCDriver::GetDriverGuid(GUID* out) {
  if (out != nullptr) *out = DRIVER_HIKVISION_GUID;
  return DRVRET_OK;
}

int CHCDriver::GetDescription(char* out) { return GetDriverDescription(out); }

int CHCDriver::Open(const ConnectParam* param, int* result) {
  // Stays -1 on each failing path below and becomes 0 only once the device is open.
  if (result != nullptr) *result = -1;
  if (param == nullptr) return DRVRET_FAIL;
  CloseDevice();

  // The host's fields need not be terminated: each is cut to its size before the SDK sees it.
  char szHost[sizeof param->szHost + 1];
  char szUser[sizeof param->szUser + 1];
  char szPassword[sizeof param->szPassword + 1];
  char szStream[sizeof param->szStream + 1];
  Net_CopyText(szHost, sizeof szHost, param->szHost, sizeof param->szHost);
  Net_CopyText(szUser, sizeof szUser, param->szUser, sizeof param->szUser);
  Net_CopyText(szPassword, sizeof szPassword, param->szPassword, sizeof param->szPassword);
  Net_CopyText(szStream, sizeof szStream, param->szStream, sizeof param->szStream);

  // An empty stream text means channel 1, stream 0.
  int nChannel = 1;
  int nStream = 0;
  if (szStream[0] != '\0') ParseNumberPair(szStream, &nChannel, &nStream);
  // Stream 1 selects the SDK's sub stream; other numbers are passed on as the link mode itself.
  const int nLinkMode = nStream == 1 ? static_cast<int>(NET_DVR_LINK_SUB_STREAM) : nStream;
  const WORD wPort = LOWORD(param->nPort);

  HRESULT hr = E_FAIL;
  auto open = [&] { hr = OpenDevice(szHost, wPort, szUser, szPassword, nChannel, nLinkMode); };
  // When the guard reports failure, the open counts as failed whatever hr holds.
  if (!RunGuarded(open)) hr = E_FAIL;
  if (hr != S_OK) return DRVRET_FAIL;
  if (result != nullptr) *result = 0;
  return DRVRET_OK;
}

// Early returns release nothing: a login or play already obtained stays in its member until
// CloseDevice, which the next Open, Close or the destructor calls.
HRESULT CHCDriver::OpenDevice(const char* host, WORD port, const char* user, const char* password, int channel,
                              int linkMode) {
  // Old state has to go before the play starts. A signal left over from an earlier stream would
  // end the wait below at once, with both lengths still 0.
  m_bParamSets = 0;
  m_nSpsLen = 0;
  m_nPpsLen = 0;
  m_nAudioCodec = -1;
  m_nVideoCodec = -1;
  ResetEvent(m_hSpareEvent);
  ResetEvent(m_hParamSetEvent);
  m_nChannel = channel;
  m_nLinkMode = linkMode;

  NET_DVR_DEVICEINFO_V30 devInfo;
  std::memset(&devInfo, 0, sizeof devInfo);
  m_lUserID = NET_DVR_Login_V30(const_cast<char*>(host), port, const_cast<char*>(user), const_cast<char*>(password),
                                &devInfo);
  if (m_lUserID < 0) return E_FAIL;

  NET_DVR_COMPRESSIONCFG_V30 struCompressionCfgV30;
  std::memset(&struCompressionCfgV30, 0, sizeof struCompressionCfgV30);
  DWORD dwReturned = 0;
  if (!NET_DVR_GetDVRConfig(m_lUserID, NET_DVR_GET_COMPRESSCFG_V30, 1, &struCompressionCfgV30,
                            sizeof struCompressionCfgV30, &dwReturned))
    return E_FAIL;

  int nSampleRate = 8000;
  const WORD wChannels = 1;
  int nAudioEncoding = 0;
  int nVideoEncoding = 0;
  // Only the main stream's settings are used. In any other link mode the presets stand: audio
  // encoding 0 maps to no audio, and video encoding 0 maps to H.264.
  if (linkMode == 0) {
    nSampleRate = struCompressionCfgV30.struMainStream.byAudioSamplingRate;
    nAudioEncoding = struCompressionCfgV30.struMainStream.byAudioEncType;
    nVideoEncoding = struCompressionCfgV30.struMainStream.byVideoEncType;
  }
  nSampleRate = SampleRateOf(nSampleRate);
  m_nAudioCodec = AudioCodecOf(nAudioEncoding);
  m_nVideoCodec = VideoCodecOf(nVideoEncoding);
  // One known codec is enough to go on; with neither there is nothing to play.
  if (m_nAudioCodec < 0 && m_nVideoCodec < 0) return E_FAIL;

  NET_DVR_CLIENTINFO ClientInfo;
  std::memset(&ClientInfo, 0, sizeof ClientInfo);
  ClientInfo.lChannel = channel;
  ClientInfo.lLinkMode = linkMode;
  ClientInfo.hPlayWnd = nullptr;
  ClientInfo.sMultiCastIP = nullptr;
  m_lRealHandle = NET_DVR_RealPlay(m_lUserID, &ClientInfo);
  if (m_lRealHandle < 0) return E_FAIL;
  // Passes this as the user pointer, from which OnESPacket recovers the driver.
  NET_DVR_SetESRealPlayCallBack(m_lRealHandle, OnESPacket, this);
  // Parameter sets are taken from key packets only, so one is requested now rather than left to
  // the device's own interval, which may exceed the wait.
  RequestKeyFrame();

  // Has to run before BuildAudioType, which reads these two bytes as the AAC configuration.
  if (m_nAudioCodec == AUDIO_CODEC_AAC) AAC_MakeLcConfig(nSampleRate, wChannels, m_byAacConfig);
  HRESULT hr = E_FAIL;
  if (m_nAudioCodec >= 0) {
    hr = BuildAudioType(&m_AudioType, m_nAudioCodec, m_byAacConfig, sizeof m_byAacConfig);
    if (hr == S_OK) m_dwMediaFlags |= MEDIA_AUDIO;
  }
  if (m_nVideoCodec == VIDEO_CODEC_H264) {
    // Blocks this thread until OnVideoPacket, on the SDK's thread, signals the event, or until the
    // time is up.
    hr = WaitParamSets(kParamSetWaitMs);
    if (hr == S_OK) {
      BYTE szVideoExtra[128];
      // The sets can be read without a lock: after the signal m_bParamSets keeps the callback from
      // writing them again. The joined copy fits because OnVideoPacket accepts only sets of at
      // most 128 bytes together; 100 + 28 passes, 110 + 20 does not.
      std::memcpy(szVideoExtra, m_bySps, static_cast<size_t>(m_nSpsLen));
      std::memcpy(szVideoExtra + m_nSpsLen, m_byPps, static_cast<size_t>(m_nPpsLen));
      hr = BuildVideoType(&m_VideoType, VIDEO_CODEC_H264, szVideoExtra, m_nSpsLen + m_nPpsLen);
      if (hr == S_OK) m_dwMediaFlags |= MEDIA_VIDEO;
    }
  }
  // With both codecs present the video result replaces the audio one, so a stream whose parameter
  // sets don't arrive in time fails to open even if its audio type was built.
  return hr;
}

int CHCDriver::Close() {
  CloseDevice();
  return DRVRET_OK;
}

// Stops the play before the logout, since it runs within that login. The handles go back to -1
// whatever the guard reports, so a second call does nothing.
void CHCDriver::CloseDevice() {
  auto close = [this] {
    if (m_lRealHandle >= 0) NET_DVR_StopRealPlay(m_lRealHandle);
    if (m_lUserID >= 0) NET_DVR_Logout_V30(m_lUserID);
  };
  RunGuarded(close);
  m_lRealHandle = -1;
  m_lUserID = -1;
}

HRESULT CHCDriver::WaitParamSets(DWORD milliseconds) {
  return WaitForSingleObject(m_hParamSetEvent, milliseconds) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

HRESULT CHCDriver::WaitEvent1(DWORD milliseconds) {
  return WaitForSingleObject(m_hSpareEvent, milliseconds) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

// Neither Open nor Close touches this flag, so delivery that was switched on carries over to the
// next stream.
int CHCDriver::StartDeliver() {
  m_bDeliver = 1;
  return DRVRET_OK;
}

int CHCDriver::StopDeliver() {
  m_bDeliver = 0;
  return DRVRET_OK;
}

// Asks for both the main and the sub stream, so the one being played is covered whatever the link
// mode. The SDK's answers are not passed on.
int CHCDriver::RequestKeyFrame() {
  NET_DVR_MakeKeyFrame(m_lUserID, m_nChannel);
  NET_DVR_MakeKeyFrameSub(m_lUserID, m_nChannel);
  return DRVRET_OK;
}

int CHCDriver::GetCategoryGuid(GUID* out) {
  if (out != nullptr) *out = DRIVER_CATEGORY_GUID;
  return DRVRET_OK;
}

int CHCDriver::QueryPtzSupport(int* out) {
  if (out != nullptr) *out = 1;
  return DRVRET_OK;
}

int CHCDriver::PtzControl(int, int command, int param) {
  // The speed is read when a move starts; changing it later doesn't affect a move already under
  // way.
  const DWORD speed = static_cast<DWORD>(m_nPtzSpeed);
  const DWORD index = static_cast<DWORD>(param);
  // The command comes as an unsigned 16-bit half and is made signed again here. Unknown commands
  // do nothing and still return OK.
  switch (static_cast<short>(command)) {
    case PTZ_STOP:
      for (DWORD move : kStopOrder) NET_DVR_PTZControl(m_lRealHandle, move, kPtzEnd);
      break;
    // This and the moves below only start a motion; it runs on until PTZ_STOP.
    case PTZ_UP: NET_DVR_PTZControlWithSpeed(m_lRealHandle, TILT_UP, kPtzStart, speed); break;
    case PTZ_DOWN: NET_DVR_PTZControlWithSpeed(m_lRealHandle, TILT_DOWN, kPtzStart, speed); break;
    case PTZ_LEFT: NET_DVR_PTZControlWithSpeed(m_lRealHandle, PAN_LEFT, kPtzStart, speed); break;
    case PTZ_RIGHT: NET_DVR_PTZControlWithSpeed(m_lRealHandle, PAN_RIGHT, kPtzStart, speed); break;
    case PTZ_ZOOM_IN: NET_DVR_PTZControlWithSpeed(m_lRealHandle, ZOOM_IN, kPtzStart, speed); break;
    case PTZ_ZOOM_OUT: NET_DVR_PTZControlWithSpeed(m_lRealHandle, ZOOM_OUT, kPtzStart, speed); break;
    // For the three preset commands param is the preset number; the moves ignore it.
    case PTZ_PRESET_SET: NET_DVR_PTZPreset(m_lRealHandle, SET_PRESET, index); break;
    case PTZ_PRESET_GOTO: NET_DVR_PTZPreset(m_lRealHandle, GOTO_PRESET, index); break;
    case PTZ_PRESET_CLEAR: NET_DVR_PTZPreset(m_lRealHandle, CLE_PRESET, index); break;
    default: break;
  }
  return DRVRET_OK;
}

int CHCDriver::SendPtzData(const BYTE* data, int len) {
  // A negative length would reach the SDK as a size of about 4 GB.
  if (data != nullptr && len >= 0)
    NET_DVR_TransPTZ(m_lRealHandle, reinterpret_cast<char*>(const_cast<BYTE*>(data)), static_cast<DWORD>(len));
  return DRVRET_OK;
}

int CHCDriver::SetPtzSpeed(int speedCode) {
  switch (speedCode) {
    case PTZ_SPEED_NORMAL: m_nPtzSpeed = kSpeedNormal; break;
    case PTZ_SPEED_LOW: m_nPtzSpeed = kSpeedLow; break;
    case PTZ_SPEED_HIGH: m_nPtzSpeed = kSpeedHigh; break;
    // An unknown code keeps the speed set before.
    default: break;
  }
  return DRVRET_OK;
}

// Walks from start code to start code and returns at the first unit worth sending. With headers
// 0x67, 0x68 and 0x65, the first has its low three bits all set and the second has bit 3 set, so
// both are passed over; 0x65 has neither, and the pointer to its start code is returned.
const BYTE* CHCDriver::SkipParameterSets(const BYTE* data, int length) {
  const BYTE* end = data + length;
  const BYTE* from = data;
  int size = 0;
  while (const BYTE* unit = H264_FindStartCode(from, static_cast<int>(end - from), &size)) {
    // size is the length of the start code just found, so this is the unit's header byte.
    const BYTE header = unit[size];
    if ((header & 7) != 7 && (header & 8) == 0) return unit;
    from = unit + size;
  }
  return nullptr;
}

// Entry point on the SDK's thread: checks the packet and sorts it by type. Packets that are
// neither video nor audio are ignored.
void CALLBACK CHCDriver::OnESPacket(LONG, NET_DVR_PACKET_INFO_EX* pstruPackInfo, void* pUser) {
  CHCDriver* driver = static_cast<CHCDriver*>(pUser);
  if (driver == nullptr || pstruPackInfo == nullptr || pstruPackInfo->pPacketBuffer == nullptr) return;
  const DWORD size = pstruPackInfo->dwPacketSize;
  // The handlers take an int, so a size that would turn negative is refused here.
  if (size == 0 || size > static_cast<DWORD>(INT_MAX)) return;
  const DWORD type = pstruPackInfo->dwPacketType;
  const BYTE* data = pstruPackInfo->pPacketBuffer;
  if (type == NET_DVR_PACKET_VIDEO_KEY || type == NET_DVR_PACKET_VIDEO_P || type == NET_DVR_PACKET_VIDEO_B) {
    auto video = [&] { driver->OnVideoPacket(type, data, static_cast<int>(size)); };
    RunGuarded(video);
  } else if (type == NET_DVR_PACKET_AUDIO) {
    driver->OnAudioPacket(data, static_cast<int>(size));
  }
}

void CHCDriver::OnVideoPacket(DWORD type, const BYTE* data, int size) {
  const bool key = type == NET_DVR_PACKET_VIDEO_KEY;
  // Parameter sets are captured once per open, from the first key packet that carries a fitting
  // pair.
  if (key && !m_bParamSets) {
    BYTE* pSPS = nullptr;
    BYTE* pPPS = nullptr;
    int nSpsLen = 0;
    int nPpsLen = 0;
    // Lengths come from the camera: sets that overflow the fields or their joined copy wait for
    // the next key frame.
    if (H264_FindSpsPps(data, size, &pSPS, &nSpsLen, &pPPS, &nPpsLen) &&
        nSpsLen <= static_cast<int>(sizeof m_bySps) && nPpsLen <= static_cast<int>(sizeof m_byPps) &&
        nSpsLen + nPpsLen <= static_cast<int>(sizeof m_bySps)) {
      std::memcpy(m_bySps, pSPS, static_cast<size_t>(nSpsLen));
      std::memcpy(m_byPps, pPPS, static_cast<size_t>(nPpsLen));
      m_nSpsLen = nSpsLen;
      m_nPpsLen = nPpsLen;
      // Set only after the bytes and lengths are in place, and before the event, so that the
      // thread woken in OpenDevice finds complete sets.
      m_bParamSets = 1;
      SetEvent(m_hParamSetEvent);
    }
  }
  // Checked after the capture above, because an open needs the parameter sets even while delivery
  // is off.
  if (!m_bDeliver || !m_bParamSets) return;
  // The video type already carries the parameter sets, so a key packet is sent from its first
  // other unit onward.
  const BYTE* pData = key ? SkipParameterSets(data, size) : data;
  // A key packet made up of skipped units alone gives no sample.
  if (pData == nullptr) return;
  SampleHeader Header;
  std::memset(&Header, 0, sizeof Header);
  Header.nDataType = SAMPLE_KIND_VIDEO;
  // What remains after the skipped part: 1000 bytes with 40 skipped give 960.
  Header.nLength = static_cast<int32_t>(data + size - pData);
  Header.llTimeStamp = ArrivalTime();
  Header.nFlags = key ? 1 : 0;
  if (Header.nLength > 0) CallSampleCallback(&Header, pData);
}

// Doesn't wait for the parameter sets as video does; a known codec and the deliver flag are
// enough. The packet goes out whole.
void CHCDriver::OnAudioPacket(const BYTE* data, int size) {
  if (m_nAudioCodec < 0 || !m_bDeliver) return;
  SampleHeader Header;
  std::memset(&Header, 0, sizeof Header);
  Header.nDataType = SAMPLE_KIND_AUDIO;
  Header.nLength = size;
  Header.llTimeStamp = ArrivalTime();
  Header.nFlags = 0;
  CallSampleCallback(&Header, data);
}
