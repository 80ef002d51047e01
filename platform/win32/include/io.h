// Linux stand-in: the C run-time's descriptor I/O as Windows' <io.h> and <fcntl.h> offer it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Descriptors here have no text mode; the Windows flag that turns it off is a no-op.
#define O_BINARY 0
#define _O_BINARY 0
