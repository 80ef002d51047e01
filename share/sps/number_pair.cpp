#include "share/sps/number_pair.h"

#include <cstdlib>
#include <cstring>

int ParseNumberPair(const char* text, int* first, int* second) {
  if (!text || !*text) return 0;
  const char* separator = std::strchr(text, '_');
  if (!separator) separator = std::strchr(text, '-');
  if (separator) {
    *first = std::atoi(text);
    *second = std::atoi(separator + 1);
  } else {
    *second = std::atoi(text);
  }
  return *second;
}
