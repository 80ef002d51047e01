#pragma once

// The POSIX calls that the stack is written against, and the Winsock start-up of socket owners.
// On Linux the system's gettimeofday, getpid, usleep and iovec serve, and inet_ntop is the
// platform's; on Windows they are ours (portability_win32.cpp).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// mingw declares gettimeofday, getpid, usleep and inet_ntop itself, with other types or other
// behaviour, and may declare strlcpy. Its headers are read first, so that their declarations are
// made before these names are bound to ours; include guards keep them from being read again.
#include <process.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#define gettimeofday fr_gettimeofday
#define getpid fr_getpid
#define usleep fr_usleep
#define strlcpy fr_strlcpy
#define inet_ntop fr_inet_ntop

// The POSIX pair, as the system's is on Linux.
struct iovec {
  void* iov_base;
  size_t iov_len;
};
static_assert(sizeof(void*) != 4 || (sizeof(iovec) == 8 && offsetof(iovec, iov_len) == 4),
              "a buffer descriptor is a pointer and a 32-bit length");

// Local time of day with millisecond resolution; tz is ignored. Always 0.
int gettimeofday(struct timeval* tv, struct timezone* tz);
int getpid();
// Sleeps usec / 1000 ms, so below 1000 us it only yields. Always 0.
int usleep(int64_t usec);
// Copies at most size - 1 characters and terminates when size > 0; the length of src, so a
// result of size or more means the copy was cut.
int strlcpy(char* dst, const char* src, int size);
// AF_INET only; NULL, dst untouched, for another family or a dst too small for the text.
const char* inet_ntop(int family, const void* src, char* dst, int size);
const char* inet_ntop4(const unsigned char* src, char* dst, int size);
#else
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

// Start Winsock 2.2 (0, or -1 on failure) and release one start-up (always 0). Each start-up
// is released once; the system counts them.
int fr_socket_startup();
int fr_socket_cleanup();

// Gather write on a socket, one send per buffer: the bytes sent, or the negative send result at
// the first failure. Empty buffers are skipped and a buffer that the socket takes in part is
// sent on until it is all gone, so a non-negative result always covers every buffer. Both
// builds use this one, over Winsock: the system writev of Linux would raise SIGPIPE, report its
// failures through errno and return short counts on a send time-out. It takes a SOCKET, so
// Linux's writev(int, ...) stays what it is.
int64_t writev(SOCKET s, const iovec* iov, int iovcnt);
