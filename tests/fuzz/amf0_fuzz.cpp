// The AMF0 any-reader on arbitrary bytes: every value it accepts encodes again into exactly its
// encoded size, and so does its clone, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"

namespace {

std::vector<char> Encode(FrAmf0Any* value) {
  std::vector<char> out(static_cast<size_t>(value->encoded_size()));
  if (out.empty()) std::abort();
  FrStream s;
  if (s.attach(out.data(), static_cast<int>(out.size())) != 0 || value->encode(&s) != 0 ||
      s.offset() != static_cast<int>(out.size()))
    std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An exact-size copy: a read past its end is an overrun that the address sanitizer reports.
  std::vector<char> bytes(data, data + size);
  FrStream s;
  if (s.attach(bytes.data(), static_cast<int>(bytes.size())) != 0) std::abort();
  while (!s.empty()) {
    const int before = s.offset();
    FrAmf0Any* value = nullptr;
    const int ret = fr_amf0_decode_any(&s, &value);
    if (ret != 0) {
      if (value != nullptr || s.offset() < before || s.offset() > static_cast<int>(size)) std::abort();
      break;
    }
    std::unique_ptr<FrAmf0Any> hold(value);
    if (s.offset() <= before || s.offset() > static_cast<int>(size)) std::abort();
    std::unique_ptr<FrAmf0Any> copy(value->clone());
    if (Encode(value) != Encode(copy.get())) std::abort();
    delete[] value->dump_text(nullptr, nullptr);
  }
  return 0;
}
