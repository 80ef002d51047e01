// The SDK's exported calls: each logs itself, honours an injected failure or exception, and asks
// the simulated cameras. No object with a destructor is alive where an injected exception is raised.
#include "camera.h"

#include <cstdio>

namespace {

// Passing a null pointer to %s is undefined, so a null argument is logged as the word "(null)"
// instead.
const char* Text(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace

BOOL __stdcall NET_DVR_Init(void) {
  // Proceed comes before CountInit, so a call made to fail or throw is logged but does not raise
  // the count that Login checks.
  if (!simcam::Proceed("NET_DVR_Init", "")) return FALSE;
  simcam::CountInit();
  return TRUE;
}

LONG __stdcall NET_DVR_Login_V30(char* sDVRIP, WORD wDVRPort, char* sUserName, char* sPassword,
                                 LPNET_DVR_DEVICEINFO_V30 lpDeviceInfo) {
  char args[160];
  // Only the log line is cut to the buffer, at 159 characters; Login still gets the caller's full
  // strings.
  std::snprintf(args, sizeof args, "%s %u %s %s", Text(sDVRIP), static_cast<unsigned>(wDVRPort), Text(sUserName),
                Text(sPassword));
  // Failure is -1 because 0 is a valid login: ids count up from 0.
  if (!simcam::Proceed("NET_DVR_Login_V30", args)) return -1;
  return simcam::Login(sDVRIP, wDVRPort, sUserName, sPassword, lpDeviceInfo);
}

BOOL __stdcall NET_DVR_Logout_V30(LONG lUserID) {
  // The longest 32-bit value, "-2147483648", takes 11 characters and a terminator, so 16 bytes are
  // enough.
  char args[16];
  std::snprintf(args, sizeof args, "%d", static_cast<int>(lUserID));
  if (!simcam::Proceed("NET_DVR_Logout_V30", args)) return FALSE;
  return simcam::Logout(lUserID) ? TRUE : FALSE;
}

BOOL __stdcall NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, LPVOID lpOutBuffer,
                                    DWORD dwOutBufferSize, LPDWORD lpBytesReturned) {
  char args[64];
  std::snprintf(args, sizeof args, "%d %u %d %u", static_cast<int>(lUserID), static_cast<unsigned>(dwCommand),
                static_cast<int>(lChannel), static_cast<unsigned>(dwOutBufferSize));
  if (!simcam::Proceed("NET_DVR_GetDVRConfig", args)) return FALSE;
  // These checks follow Proceed, so a call with a wrong command or a short buffer is still logged
  // and still uses up an injection.
  if (dwCommand != NET_DVR_GET_COMPRESSCFG_V30 || lpOutBuffer == nullptr ||
      dwOutBufferSize < sizeof(NET_DVR_COMPRESSIONCFG_V30))
    return FALSE;
  if (!simcam::ReadConfig(lUserID, lChannel, static_cast<NET_DVR_COMPRESSIONCFG_V30*>(lpOutBuffer))) return FALSE;
  // The byte count is optional and is written only on success; after a failure the caller's
  // variable keeps its old value.
  if (lpBytesReturned != nullptr) *lpBytesReturned = sizeof(NET_DVR_COMPRESSIONCFG_V30);
  return TRUE;
}

LONG __stdcall NET_DVR_RealPlay(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo) {
  char args[96] = "";
  if (lpClientInfo != nullptr) {
    // Login 0, channel 1, link mode 0, no window, no multicast address and protocol 0 are logged
    // as "0 1 0x00000000 nowindow nomulticast 0".
    std::snprintf(args, sizeof args, "%d %d 0x%08X %s %s %u", static_cast<int>(lUserID),
                  static_cast<int>(lpClientInfo->lChannel), static_cast<unsigned>(lpClientInfo->lLinkMode),
                  lpClientInfo->hPlayWnd != nullptr ? "window" : "nowindow",
                  lpClientInfo->sMultiCastIP != nullptr ? lpClientInfo->sMultiCastIP : "nomulticast",
                  static_cast<unsigned>(lpClientInfo->byProtoType));
  } else {
    std::snprintf(args, sizeof args, "%d (null)", static_cast<int>(lUserID));
  }
  if (!simcam::Proceed("NET_DVR_RealPlay", args)) return -1;
  // Tested only after Proceed, so that a call with null client info still appears in the log
  // before it fails.
  if (lpClientInfo == nullptr) return -1;
  return simcam::StartStream(lUserID, lpClientInfo->lChannel, lpClientInfo->lLinkMode);
}

BOOL __stdcall NET_DVR_StopRealPlay(LONG lRealHandle) {
  char args[16];
  std::snprintf(args, sizeof args, "%d", static_cast<int>(lRealHandle));
  if (!simcam::Proceed("NET_DVR_StopRealPlay", args)) return FALSE;
  return simcam::StopStream(lRealHandle) ? TRUE : FALSE;
}

BOOL __stdcall NET_DVR_SetESRealPlayCallBack(LONG lRealHandle, NET_DVR_ES_CALLBACK fRealESCallBack, void* pUser) {
  char args[32];
  // Only the presence of a callback is logged, since its address could differ from one run to the
  // next.
  std::snprintf(args, sizeof args, "%d %s", static_cast<int>(lRealHandle),
                fRealESCallBack != nullptr ? "callback" : "(null)");
  if (!simcam::Proceed("NET_DVR_SetESRealPlayCallBack", args)) return FALSE;
  return simcam::SetCallback(lRealHandle, fRealESCallBack, pUser) ? TRUE : FALSE;
}

namespace {

// The function name is both the log entry and the injection key, so a failure set for the
// sub-stream call leaves the main-stream call alone.
BOOL KeyFrameCall(const char* function, LONG user, LONG channel, bool sub) {
  char args[32];
  std::snprintf(args, sizeof args, "%d %d", static_cast<int>(user), static_cast<int>(channel));
  if (!simcam::Proceed(function, args)) return FALSE;
  return simcam::RequestKeyFrame(user, channel, sub) ? TRUE : FALSE;
}

// No camera state changes on a PTZ call: after logging, it succeeds exactly when the handle names
// an open stream. The caller formats the arguments beforehand.
BOOL PtzCall(const char* function, const char* args, LONG handle) {
  if (!simcam::Proceed(function, args)) return FALSE;
  return simcam::HasStream(handle) ? TRUE : FALSE;
}

}  // namespace

BOOL __stdcall NET_DVR_MakeKeyFrame(LONG lUserID, LONG lChannel) {
  return KeyFrameCall("NET_DVR_MakeKeyFrame", lUserID, lChannel, false);
}

BOOL __stdcall NET_DVR_MakeKeyFrameSub(LONG lUserID, LONG lChannel) {
  return KeyFrameCall("NET_DVR_MakeKeyFrameSub", lUserID, lChannel, true);
}

BOOL __stdcall NET_DVR_PTZControl(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop) {
  char args[48];
  std::snprintf(args, sizeof args, "%d %u %u", static_cast<int>(lRealHandle), static_cast<unsigned>(dwPTZCommand),
                static_cast<unsigned>(dwStop));
  return PtzCall("NET_DVR_PTZControl", args, lRealHandle);
}

BOOL __stdcall NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop, DWORD dwSpeed) {
  char args[64];
  std::snprintf(args, sizeof args, "%d %u %u %u", static_cast<int>(lRealHandle), static_cast<unsigned>(dwPTZCommand),
                static_cast<unsigned>(dwStop), static_cast<unsigned>(dwSpeed));
  return PtzCall("NET_DVR_PTZControlWithSpeed", args, lRealHandle);
}

BOOL __stdcall NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd, DWORD dwPresetIndex) {
  char args[48];
  std::snprintf(args, sizeof args, "%d %u %u", static_cast<int>(lRealHandle), static_cast<unsigned>(dwPTZPresetCmd),
                static_cast<unsigned>(dwPresetIndex));
  return PtzCall("NET_DVR_PTZPreset", args, lRealHandle);
}

BOOL __stdcall NET_DVR_TransPTZ(LONG lRealHandle, char* pPTZCodeBuf, DWORD dwBufSize) {
  // The bytes are logged in hex, the first 64 of them.
  char args[160];
  // This part takes at most 11 + 1 + 10 = 22 characters. With a space and 64 bytes as 128 hex
  // digits the total is 151, so n stays below 160 and the remaining size never wraps. Raising the
  // 64-byte limit means enlarging the buffer too.
  int n = std::snprintf(args, sizeof args, "%d %u", static_cast<int>(lRealHandle), static_cast<unsigned>(dwBufSize));
  if (pPTZCodeBuf != nullptr) {
    // The cast to BYTE stops a negative char from being sign-extended to eight digits. Handle 0
    // with the two bytes FF 01 gives "0 2 FF01"; the logged size is the full dwBufSize even when
    // fewer bytes are shown.
    for (DWORD i = 0; i < dwBufSize && i < 64; ++i)
      n += std::snprintf(args + n, sizeof args - n, "%s%02X", i == 0 ? " " : "",
                         static_cast<unsigned>(static_cast<BYTE>(pPTZCodeBuf[i])));
  }
  return PtzCall("NET_DVR_TransPTZ", args, lRealHandle);
}
