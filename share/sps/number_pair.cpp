#include "share/sps/number_pair.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Read as atoi reads, but a number past the int range is held at its end, where atoi is undefined.
int ReadNumber(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

int ParseNumberPair(const char* text, int* first, int* second) {
  if (!text || !*text) return 0;
  const char* separator = std::strchr(text, '_');
  if (!separator) separator = std::strchr(text, '-');
  if (separator) {
    *first = ReadNumber(text);
    *second = ReadNumber(separator + 1);
  } else {
    *second = ReadNumber(text);
  }
  return *second;
}
