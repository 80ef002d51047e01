/*
 * Implements for Windows the POSIX-style calls declared in the header, whose macros turn each name
 * here into its fr_ form, so the definitions do not clash with those of mingw.
 */
#include "flowrelay/media/portability.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

// Local wall-clock fields go through mktime to give seconds since the epoch; tm counts years from
// 1900 and months from 0, hence the two subtractions.
int gettimeofday(struct timeval* tv, struct timezone*) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  struct tm local = {};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  // Lets mktime decide whether daylight saving applies, as SYSTEMTIME does not say.
  local.tm_isdst = -1;
  tv->tv_sec = static_cast<long>(static_cast<uint32_t>(std::mktime(&local)));
  tv->tv_usec = static_cast<long>(now.wMilliseconds) * 1000;
  return 0;
}

int getpid() { return static_cast<int>(GetCurrentProcessId()); }

int usleep(int64_t usec) {
  // A negative count would make an INFINITE sleep.
  Sleep(usec > 0 ? static_cast<DWORD>(usec / 1000) : 0);
  return 0;
}

int strlcpy(char* dst, const char* src, int size) {
  const size_t length = std::strlen(src);
  if (size > 0) {
    const size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return static_cast<int>(length);
}

const char* inet_ntop(int family, const void* src, char* dst, int size) {
  if (family != AF_INET) return nullptr;
  return inet_ntop4(static_cast<const unsigned char*>(src), dst, size);
}

const char* inet_ntop4(const unsigned char* src, char* dst, int size) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", src[0], src[1], src[2], src[3]);
  if (n <= 0 || n >= size) return nullptr;
  strlcpy(dst, text, size);
  return dst;
}
