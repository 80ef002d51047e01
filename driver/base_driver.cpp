/*
 * Turns the host's numbered messages into typed operations and holds the state that drivers share.
 * Each message carries two untyped arguments whose meaning depends on its number; HandleMessage
 * casts them and calls either a virtual operation of the derived driver or one of the accessors
 * here. Derived drivers fill the media types and flags when they open, and send samples and
 * messages back through the Call functions, which use the callbacks the host stored earlier.
 */
#include "driver/base_driver.h"

namespace {

// Small integers travel in the pointer value itself. Going through intptr_t first makes the
// narrowing legal where pointers are 64 bits wide, and a pointer-sized -1 comes back as -1.
int IntOf(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

CBaseDriver::CBaseDriver()
    : m_dwMediaFlags(0),
      m_nUserValue(0),
      m_pfnSample(nullptr),
      m_pSampleUser(nullptr),
      m_pfnNotify(nullptr),
      m_pNotifyUser(nullptr),
      m_pfnMessage(nullptr),
      m_pMessageUser(nullptr) {}

CBaseDriver::~CBaseDriver() = default;

int CBaseDriver::HandleMessage(int nMsg, void* p1, void* p2) {
  switch (nMsg) {
    case DRVMSG_OPEN:
      return Open(static_cast<const ConnectParam*>(p1), static_cast<int*>(p2));
    case DRVMSG_CLOSE:
      return Close();
    case DRVMSG_START:
      return StartDeliver();
    case DRVMSG_STOP:
      return StopDeliver();
    case DRVMSG_KEY_FRAME:
      return RequestKeyFrame();
    case DRVMSG_GET_FLAGS:
      return GetMediaFlags(static_cast<int*>(p1));
    case DRVMSG_GET_MEDIA_TYPE:
      return GetMediaType(IntOf(p1), static_cast<AM_MEDIA_TYPE*>(p2));
    case DRVMSG_SET_SAMPLE_CALLBACK:
      return SetSampleCallback(reinterpret_cast<SampleCallback>(p1), p2);
    case DRVMSG_SET_NOTIFY_CALLBACK:
      return SetNotifyCallback(reinterpret_cast<NotifyCallback>(p1), p2);
    case DRVMSG_GET_DRIVER_GUID:
      return GetDriverGuid(static_cast<GUID*>(p1));
    case DRVMSG_GET_CATEGORY_GUID:
      return GetCategoryGuid(static_cast<GUID*>(p1));
    case DRVMSG_GET_DESCRIPTION:
      return GetDescription(static_cast<char*>(p1));
    case DRVMSG_QUERY_PTZ:
      return QueryPtzSupport(static_cast<int*>(p1));
    case DRVMSG_SET_PTZ_SPEED:
      return SetPtzSpeed(IntOf(p1));
    case DRVMSG_PTZ_CONTROL: {
      // Two 16-bit values share p1: 0x00030000 unpacks to low 0 and command 3, which is PTZ_LEFT.
      // The command's parameter comes in p2.
      DWORD packed = static_cast<DWORD>(reinterpret_cast<uintptr_t>(p1));
      return PtzControl(static_cast<int>(LOWORD(packed)), static_cast<int>(HIWORD(packed)), IntOf(p2));
    }
    case DRVMSG_PTZ_DATA:
      return SendPtzData(static_cast<const BYTE*>(p1), IntOf(p2));
    case DRVMSG_SET_USER_VALUE:
      return SetUserValue(IntOf(p1));
    case DRVMSG_SET_MESSAGE_CALLBACK:
      return SetMessageCallback(reinterpret_cast<MessageCallback>(p1), p2);
    case DRVMSG_USER_MESSAGE:
      return SendUserMessage(static_cast<const BYTE*>(p1), IntOf(p2));
    default:
      // Create and destroy end here too if they are sent to a driver object; the exported function
      // handles them before it forwards.
      return DRVRET_FAIL;
  }
}

// Default for drivers without a message channel: the message is dropped and still answered with
// OK.
int CBaseDriver::SendUserMessage(const BYTE*, int) { return DRVRET_OK; }

int CBaseDriver::SetUserValue(int value) {
  m_nUserValue = value;
  return DRVRET_OK;
}

int CBaseDriver::GetMediaFlags(int* out) {
  if (out != nullptr) *out = static_cast<int>(m_dwMediaFlags);
  return DRVRET_OK;
}

int CBaseDriver::GetMediaType(int selector, AM_MEDIA_TYPE* out) {
  // The selector must be exactly one of the two values. It is not a mask, so 3 is refused even
  // when both flags are set.
  const CMediaType* type = selector == MEDIA_AUDIO ? &m_AudioType : selector == MEDIA_VIDEO ? &m_VideoType : nullptr;
  if (type == nullptr || out == nullptr) return DRVRET_FAIL;
  // A failed copy leaves the host a type without format block; the answer stays OK.
  CopyMediaType(out, type);
  return DRVRET_OK;
}

// A null callback turns sample delivery off, because CallSampleCallback tests it before each call.
int CBaseDriver::SetSampleCallback(SampleCallback callback, void* user) {
  m_pfnSample = callback;
  m_pSampleUser = user;
  return DRVRET_OK;
}

int CBaseDriver::SetNotifyCallback(NotifyCallback callback, void* user) {
  m_pfnNotify = callback;
  m_pNotifyUser = user;
  return DRVRET_OK;
}

int CBaseDriver::SetMessageCallback(MessageCallback callback, void* user) {
  m_pfnMessage = callback;
  m_pMessageUser = user;
  return DRVRET_OK;
}

void CBaseDriver::CallSampleCallback(const SampleHeader* header, const BYTE* data) {
  if (m_pfnSample != nullptr) m_pfnSample(header, data, m_pSampleUser);
}

void CBaseDriver::CallNotifyCallback(int code) {
  if (m_pfnNotify != nullptr) m_pfnNotify(code, m_pNotifyUser);
}

void CBaseDriver::CallMessageCallback(int type, const BYTE* payload, int length) {
  if (m_pfnMessage != nullptr) m_pfnMessage(type, payload, length, m_pMessageUser);
}

VideoSize CBaseDriver::GetVideoSize(int norm, int index) {
  static const VideoSize kSizes[2][5] = {
      {{528, 320}, {352, 240}, {176, 120}, {704, 480}, {704, 240}},
      {{528, 384}, {352, 288}, {176, 144}, {704, 576}, {704, 288}},
  };
  // Checked before the table is indexed, as norm counts from 1 and index from 0. Norm 2 with index
  // 3 reads row 1 and gives 704 x 576.
  if (norm < 1 || norm > 2 || index < 0 || index > 4) return VideoSize{0, 0};
  return kSizes[norm - 1][index];
}
