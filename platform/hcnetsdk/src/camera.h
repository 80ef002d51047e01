// The simulated cameras behind the SDK calls: what each NET_DVR_* function asks of them.
#pragma once

#include "HCNetSDK.h"

namespace simcam {

// Logs the call and takes the failure or exception injected for its function: false when the
// call is to fail; an injected exception is raised from here.
bool Proceed(const char* function, const char* arguments);

void CountInit();
LONG Login(const char* host, WORD port, const char* user, const char* password, NET_DVR_DEVICEINFO_V30* info);
bool Logout(LONG user);
bool ReadConfig(LONG user, LONG channel, NET_DVR_COMPRESSIONCFG_V30* out);
LONG StartStream(LONG user, LONG channel, LONG link_mode);
bool StopStream(LONG handle);
bool SetCallback(LONG handle, NET_DVR_ES_CALLBACK callback, void* user);
bool RequestKeyFrame(LONG user, LONG channel, bool sub);
bool HasStream(LONG handle);

}  // namespace simcam
