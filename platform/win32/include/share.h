// Linux stand-in: the C run time's shared open, with the run time's text mode: a mode without
// "b" (or with "t") writes each LF as CR LF, and reads CR LF as LF and 0x1A as the end of the file.
#pragma once

#include <cstdio>

// Only _SH_DENYNO, the sharing that fopen gives, is offered: Linux locks no file against others.
#define _SH_DENYNO 0x40
#define SH_DENYNO _SH_DENYNO

FILE* _fsopen(const char* path, const char* mode, int share_flag);
