// The camera vendor's network SDK as this code uses it: login, configuration, live elementary
// streams and PTZ. The records hold the fields the driver reads at the offsets the SDK puts them.
#pragma once

#include <windows.h>

#include <cstddef>

// The dwCommand of NET_DVR_GetDVRConfig that fills a NET_DVR_COMPRESSIONCFG_V30.
#define NET_DVR_GET_COMPRESSCFG_V30 1040

// Elementary-stream packet types delivered to the live-stream callback.
#define NET_DVR_PACKET_VIDEO_KEY 1
#define NET_DVR_PACKET_VIDEO_P 2
#define NET_DVR_PACKET_VIDEO_B 3
#define NET_DVR_PACKET_AUDIO 10

// Link mode bit that selects the sub stream of a channel.
#define NET_DVR_LINK_SUB_STREAM 0x80000000u

// PTZ commands.
#define ZOOM_IN 11
#define ZOOM_OUT 12
#define TILT_UP 21
#define TILT_DOWN 22
#define PAN_LEFT 23
#define PAN_RIGHT 24

// PTZ preset commands.
#define SET_PRESET 8
#define CLE_PRESET 9
#define GOTO_PRESET 39

// The SDK fills the whole record at login, so the filler has to stay: 48 + 1 + 1 + 30 = 80 bytes.
typedef struct {
  BYTE sSerialNumber[48];
  BYTE byChanNum;
  BYTE byStartChan;
  BYTE byRes[30];
} NET_DVR_DEVICEINFO_V30, *LPNET_DVR_DEVICEINFO_V30;

// Encoding parameters of one stream; the encoding codes are the device's own.
typedef struct {
  // Filler places the codes: video at 16, audio at 17 and, after five more bytes, the sampling
  // rate at 23.
  BYTE byRes1[16];
  BYTE byVideoEncType;
  BYTE byAudioEncType;
  BYTE byRes2[5];
  BYTE byAudioSamplingRate;
  BYTE byRes3[4];
} NET_DVR_COMPRESSION_INFO_V30;

typedef struct {
  DWORD dwSize;
  NET_DVR_COMPRESSION_INFO_V30 struMainStream;
  // Two unused blocks of 28 bytes keep struSubStream at 4 + 28 + 56 = 88.
  NET_DVR_COMPRESSION_INFO_V30 struRes[2];
  NET_DVR_COMPRESSION_INFO_V30 struSubStream;
} NET_DVR_COMPRESSIONCFG_V30, *LPNET_DVR_COMPRESSIONCFG_V30;

typedef struct {
  LONG lChannel;
  // Signed, so a value with the sub-stream bit set is negative.
  LONG lLinkMode;
  HWND hPlayWnd;
  char* sMultiCastIP;
  BYTE byProtoType;
  BYTE byRes[3];
} NET_DVR_CLIENTINFO, *LPNET_DVR_CLIENTINFO;

typedef struct {
  WORD wWidth;
  WORD wHeight;
  DWORD dwTimeStamp;
  DWORD dwTimeStampHigh;
  DWORD dwFrameNum;
  DWORD dwFrameRate;
  BYTE byRes1[36];
  // Lands at 56: two words make 4 bytes, four DWORDs 16 and the filler 36.
  DWORD dwPacketType;
  DWORD dwPacketSize;
  BYTE* pPacketBuffer;
  BYTE byRes2[60];
} NET_DVR_PACKET_INFO_EX, *LPNET_DVR_PACKET_INFO_EX;

// These checks stop the build when an edit or a packing option moves a field; otherwise the SDK
// and the driver would silently read different bytes.
static_assert(sizeof(NET_DVR_DEVICEINFO_V30) == 80, "device information is 80 bytes");
static_assert(sizeof(NET_DVR_COMPRESSION_INFO_V30) == 28, "a stream's encoding block is 28 bytes");
static_assert(sizeof(NET_DVR_COMPRESSIONCFG_V30) == 116, "compression configuration is 116 bytes");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struMainStream.byVideoEncType) == 20, "main video encoding at 20");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struMainStream.byAudioEncType) == 21, "main audio encoding at 21");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struMainStream.byAudioSamplingRate) == 27, "main audio rate at 27");
// The sub stream's block begins at 88, so its codes lie at 88 + 16 = 104, 88 + 17 = 105 and 88 +
// 23 = 111.
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struSubStream.byVideoEncType) == 104, "last video encoding at 104");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struSubStream.byAudioEncType) == 105, "last audio encoding at 105");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struSubStream.byAudioSamplingRate) == 111, "last audio rate at 111");
static_assert(offsetof(NET_DVR_CLIENTINFO, lChannel) == 0 && offsetof(NET_DVR_CLIENTINFO, lLinkMode) == 4 &&
                  offsetof(NET_DVR_CLIENTINFO, hPlayWnd) == 8,
              "real-play request: channel, link mode, window");
// Pointers are 4 bytes only in the 32-bit build, where the whole records have their SDK sizes.
static_assert(sizeof(void*) != 4 || (offsetof(NET_DVR_CLIENTINFO, sMultiCastIP) == 12 &&
                                     offsetof(NET_DVR_CLIENTINFO, byProtoType) == 16 && sizeof(NET_DVR_CLIENTINFO) == 20),
              "real-play request is 20 bytes");
// Holds in 32-bit and 64-bit builds alike, because 64 is already a multiple of 8 and the pointer
// needs no padding before it.
static_assert(offsetof(NET_DVR_PACKET_INFO_EX, dwPacketType) == 56 && offsetof(NET_DVR_PACKET_INFO_EX, dwPacketSize) == 60 &&
                  offsetof(NET_DVR_PACKET_INFO_EX, pPacketBuffer) == 64,
              "packet type, size and bytes at 56, 60 and 64");
// 64 + 4 + 60 = 128. With 8-byte pointers the sum is 132, which alignment rounds up to 136, hence
// the condition.
static_assert(sizeof(void*) != 4 || sizeof(NET_DVR_PACKET_INFO_EX) == 128, "packet record is 128 bytes");

// An implementation must be declared CALLBACK too: in a 32-bit build a different calling
// convention would unbalance the stack. pUser is the pointer given to
// NET_DVR_SetESRealPlayCallBack.
typedef void(CALLBACK* NET_DVR_ES_CALLBACK)(LONG lRealHandle, NET_DVR_PACKET_INFO_EX* pstruPackInfo, void* pUser);

extern "C" {
// Must succeed before any other call to the SDK.
BOOL __stdcall NET_DVR_Init(void);
// Returns the user ID that the configuration, key-frame and live-view calls take, or -1 on
// failure.
LONG __stdcall NET_DVR_Login_V30(char* sDVRIP, WORD wDVRPort, char* sUserName, char* sPassword,
                                 LPNET_DVR_DEVICEINFO_V30 lpDeviceInfo);
BOOL __stdcall NET_DVR_Logout_V30(LONG lUserID);
BOOL __stdcall NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, LPVOID lpOutBuffer,
                                    DWORD dwOutBufferSize, LPDWORD lpBytesReturned);
// Returns a live-view handle, or -1 on failure. It is a different number from the user ID, and the
// stream callback and the PTZ calls below need this one.
LONG __stdcall NET_DVR_RealPlay(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo);
BOOL __stdcall NET_DVR_StopRealPlay(LONG lRealHandle);
BOOL __stdcall NET_DVR_SetESRealPlayCallBack(LONG lRealHandle, NET_DVR_ES_CALLBACK fRealESCallBack, void* pUser);
BOOL __stdcall NET_DVR_MakeKeyFrame(LONG lUserID, LONG lChannel);
// The counterpart of NET_DVR_MakeKeyFrame for the sub stream; the channel number alone does not
// tell the two streams apart.
BOOL __stdcall NET_DVR_MakeKeyFrameSub(LONG lUserID, LONG lChannel);
// dwStop 0 starts the movement and 1 ends it, so each start needs a second call with the same
// command.
BOOL __stdcall NET_DVR_PTZControl(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop);
BOOL __stdcall NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop, DWORD dwSpeed);
BOOL __stdcall NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd, DWORD dwPresetIndex);
BOOL __stdcall NET_DVR_TransPTZ(LONG lRealHandle, char* pPTZCodeBuf, DWORD dwBufSize);
}
