// Linux stand-in: the C run-time's descriptor I/O as Windows' <io.h> and <fcntl.h> offer it.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// Descriptors here have no text mode; the Windows flag that turns it off is a no-op.
#define O_BINARY 0
#define _O_BINARY 0

// The descriptor behind a C-library stream, as stdio.h declares it on Windows.
inline int _fileno(FILE* stream) { return fileno(stream); }

// The length of the file open on a descriptor, -1 for a descriptor that is not open.
inline long long _filelengthi64(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
