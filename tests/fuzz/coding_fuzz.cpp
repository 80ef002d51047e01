// Base64 and hex decoding of arbitrary text into room of every size: nothing is written past the
// room (an exact-size heap block), and whatever decodes also encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flowrelay/media/coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the room; the rest is the zero-terminated text.
  const int room = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<uint8_t> out(static_cast<size_t>(room));
  const int n = fr_base64_decode(out.data(), text.c_str(), room);
  if (n < -1 || n > room) std::abort();
  if (n > 0) {
    std::vector<char> encoded(static_cast<size_t>((n + 2) / 3 * 4 + 1));
    if (fr_base64_encode(encoded.data(), static_cast<int>(encoded.size()), out.data(), n) != encoded.data()) std::abort();
    std::vector<uint8_t> back(static_cast<size_t>(n));
    if (fr_base64_decode(back.data(), encoded.data(), n) != n || back != std::vector<uint8_t>(out.begin(), out.begin() + n)) {
      std::abort();
    }
  }

  const int count = fr_hex_to_bytes(nullptr, text.c_str());
  if (count < 0 || static_cast<size_t>(count) > text.size() / 2) std::abort();
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (fr_hex_to_bytes(bytes.data(), text.c_str()) != count) std::abort();

  fr_crc32(text.data(), static_cast<int>(text.size()));
  return 0;
}
