// The stream-name field of a media message as the pull client takes it apart: the name is the
// bytes before the first NUL within the payload and the destination, never read past either.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "share/net_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const DWORD dstSize = data[0] | static_cast<DWORD>(data[1] & 1) << 8;  // 0 to 511
  const std::vector<char> payload(data + 2, data + size);
  std::vector<char> dst(dstSize == 0 ? 1 : dstSize, '\x7f');
  const std::vector<char> before = dst;
  const int copied = Str_CopyField(payload.data(), static_cast<DWORD>(payload.size()), dst.data(), dstSize);
  if (copied == 0) {
    if (dst != before) std::abort();
    return 0;
  }
  const size_t length = std::strlen(dst.data());
  if (copied != 1 || length + 1 > dstSize || length >= payload.size() || payload[length] != '\0' ||
      std::memcmp(dst.data(), payload.data(), length) != 0)
    std::abort();
  return 0;
}
