#pragma once

// What the plug-in and its host share: message codes, results, the sample record and the
// host's callbacks.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#define DRVRET_OK 100
#define DRVRET_FAIL 101

// Media selectors of DRVMSG_GET_MEDIA_TYPE and bits of DRVMSG_GET_FLAGS.
#define MEDIA_AUDIO 1
#define MEDIA_VIDEO 2

#define DRVMSG_CREATE 0
#define DRVMSG_DESTROY 1
#define DRVMSG_OPEN 2
#define DRVMSG_CLOSE 3
#define DRVMSG_START 4
#define DRVMSG_STOP 5
#define DRVMSG_KEY_FRAME 6
#define DRVMSG_GET_FLAGS 7
#define DRVMSG_GET_MEDIA_TYPE 8
#define DRVMSG_SET_SAMPLE_CALLBACK 9
#define DRVMSG_SET_NOTIFY_CALLBACK 10
#define DRVMSG_GET_DRIVER_GUID 11
#define DRVMSG_GET_CATEGORY_GUID 12
#define DRVMSG_GET_DESCRIPTION 13
#define DRVMSG_QUERY_PTZ 21
#define DRVMSG_SET_PTZ_SPEED 22
#define DRVMSG_PTZ_CONTROL 23
#define DRVMSG_PTZ_DATA 24
#define DRVMSG_SET_USER_VALUE 27
#define DRVMSG_SET_MESSAGE_CALLBACK 28
#define DRVMSG_USER_MESSAGE 29

#define SAMPLE_KIND_AUDIO 1000
#define SAMPLE_KIND_VIDEO 1001

// Handed to the host with every media sample; valid only during the callback.
struct SampleHeader {
  int32_t nDataType;
  int32_t nLength;
  int64_t llTimeStamp;
  int32_t nFlags;
  int32_t nReserved;
};

static_assert(sizeof(SampleHeader) == 24, "SampleHeader is 24 bytes");
static_assert(offsetof(SampleHeader, nLength) == 4, "nLength at 4");
static_assert(offsetof(SampleHeader, llTimeStamp) == 8, "llTimeStamp at 8");
static_assert(offsetof(SampleHeader, nFlags) == 16, "nFlags at 16");
static_assert(offsetof(SampleHeader, nReserved) == 20, "reserved at 20");

// PTZ commands of DRVMSG_PTZ_CONTROL (the signed high half of p1).
#define PTZ_STOP 0
#define PTZ_UP 1
#define PTZ_DOWN 2
#define PTZ_LEFT 3
#define PTZ_RIGHT 4
#define PTZ_ZOOM_IN 5
#define PTZ_ZOOM_OUT 6
#define PTZ_PRESET_SET 7
#define PTZ_PRESET_GOTO 8
#define PTZ_PRESET_CLEAR 9

// Speed codes of DRVMSG_SET_PTZ_SPEED.
#define PTZ_SPEED_NORMAL 0u
#define PTZ_SPEED_LOW 1u
#define PTZ_SPEED_HIGH 2u

typedef void (*SampleCallback)(const SampleHeader* header, const BYTE* data, void* user);
typedef void (*MessageCallback)(int type, const BYTE* payload, int length, void* user);
typedef void (*NotifyCallback)(int code, void* user);

// The plug-in's one export, as a host finds it with GetProcAddress.
typedef int (*PFN_DULO_SendDriverMessage)(void* hDriver, int nMsg, void* p1, void* p2);

// The category both builds report for DRVMSG_GET_CATEGORY_GUID.
inline constexpr GUID DRIVER_CATEGORY_GUID = {0xDF963CC6, 0x1AF8, 0x4DA4, {0x89, 0x0F, 0xA3, 0xF3, 0x74, 0x1B, 0xB2, 0x06}};

// What a driver object presents to the host; the handle of every message is one of these.
class IDriverControl {
 public:
  virtual int HandleMessage(int nMsg, void* p1, void* p2) = 0;

 protected:
  // Objects are destroyed through CBaseDriver's virtual destructor, never through this.
  ~IDriverControl() = default;
};
