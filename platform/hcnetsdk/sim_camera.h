// Control of the simulated cameras behind the SDK stand-in: devices, scripted live streams,
// key-frame answers, an ordered log of SDK calls, and injected failures and exceptions.
#pragma once

#include "HCNetSDK.h"

// Code of the structured exception an SDK call raises when told to throw.
#define SIMCAM_EXCEPTION_CODE 0xE053494Du

// One packet of a live stream, sent dwDelayMs after the one before it (or after the callback is set).
typedef struct {
  DWORD dwType;
  DWORD dwDelayMs;
  const BYTE* pData;
  DWORD dwSize;
} SimCamPacket;

extern "C" {
// Stops every live stream (joining its thread) and forgets devices, logins, scripts, log and injections.
void SimCam_Reset(void);

// A device that accepts this address, port and credentials; the result names it in the calls below.
int SimCam_AddDevice(const char* host, WORD port, const char* user, const char* password, int channels,
                     const NET_DVR_COMPRESSIONCFG_V30* config);

// The packets (copied) that a live stream of the channel plays; sub selects the sub stream.
BOOL SimCam_SetScript(int device, LONG channel, BOOL sub, const SimCamPacket* packets, int count, BOOL loop);

// Whether the device answers a key-frame request by sending its next key frame at once (the default).
BOOL SimCam_SetAnswerKeyFrames(int device, BOOL answer);

// The next call of the named SDK function fails / raises SIMCAM_EXCEPTION_CODE; it is still logged.
void SimCam_FailNext(const char* function);
void SimCam_ThrowNext(const char* function);

// The SDK calls made since the last reset, oldest first: the function's name and its arguments.
int SimCam_CallCount(void);
BOOL SimCam_GetCall(int index, char* out, int size);

// Calls of NET_DVR_Init over the life of the process.
int SimCam_InitCount(void);

int SimCam_OpenLogins(void);
int SimCam_OpenStreams(void);

// Packets a live stream has handed to its callback so far; -1 for an unknown handle.
int SimCam_Delivered(LONG realHandle);

// Waits until the live stream has played its whole script (no loop) or the time runs out.
BOOL SimCam_WaitScriptDone(LONG realHandle, DWORD timeoutMs);
}
