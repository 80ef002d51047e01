#pragma once

#include "driver/driver_types.h"

extern "C" int DULO_SendDriverMessage(void* hDriver, int nMsg, void* p1, void* p2);

int CreateDriver(IDriverControl** out);
int DestroyDriver(void* hDriver);
int GetDriverDescription(char* out);
int ForwardDriverMessage(void* hDriver, int nMsg, void* p1, void* p2);

// Each build of the plug-in supplies these two.
// A new driver of the build's class, or null when the build cannot make one.
IDriverControl* NewBuildDriver();
// The build's name, written after the maker's in the description.
const char* BuildDriverName();
