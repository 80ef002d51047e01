// Linux stand-in: the multimedia timer.
#pragma once

#include "windows.h"

DWORD timeGetTime(void);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);
