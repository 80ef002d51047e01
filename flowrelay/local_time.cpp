#include "flowrelay/local_time.h"

#include "flowrelay/media/portability.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

const char* fr_format_local_time() {
  // Each thread its own, so that the reader threads of two players never share one.
  static thread_local char text[24];
  std::memset(text, 0, sizeof text);

  timeval now = {};
  if (gettimeofday(&now, nullptr) != 0) return text;
  const time_t seconds = static_cast<time_t>(now.tv_sec);
  struct tm local = {};
  if (localtime_s(&local, &seconds) != 0) return text;
  // Room for any int fields, so that the compiler can see no truncation; the real text has 23.
  char formatted[80];
  std::snprintf(formatted, sizeof formatted, "%d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  const size_t length = std::strlen(formatted);
  std::memcpy(text, formatted, length < sizeof text - 1 ? length : sizeof text - 1);
  return text;
}
