// Exp-Golomb codes, single bits and the Annex-B and ADTS sniffers on arbitrary bytes: every read
// stays inside the buffer (an exact-size heap block), and the sniffers agree with a plain scan.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/media/sniff.h"
#include "flowrelay/media/stream.h"

namespace {

int AnnexBStartCode(const std::vector<char>& b, size_t at) {
  size_t zeros = 0;
  while (at + zeros < b.size() && b[at + zeros] == 0) zeros++;
  if (zeros < 2 || at + zeros >= b.size() || b[at + zeros] != 1) return 0;
  return static_cast<int>(zeros + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> bytes(data, data + size);

  FrStream stream;
  if (stream.attach(bytes.data(), static_cast<int>(bytes.size())) != 0) std::abort();
  // The first bytes only: the plain scan is quadratic over a run of zeros.
  for (size_t at = 0; at < bytes.size() && at < 256; at++) {
    int code = -1;
    const bool found = fr_stream_at_annexb_start_code(&stream, &code);
    const int expect = AnnexBStartCode(bytes, at);
    if (found != (expect > 0) || (found && code != expect) || stream.offset() != static_cast<int>(at)) std::abort();
    const bool adts = at + 1 < bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0;
    if (fr_stream_at_adts_sync(&stream) != adts) std::abort();
    stream.advance(1);
  }

  // The first byte picks single bits or codes, the rest is read until exhausted.
  FrStream payload;
  FrBitStream bits;
  bits.attach(&payload);
  if (size < 2 || payload.attach(bytes.data() + 1, static_cast<int>(size - 1)) != 0) return 0;
  const bool codes = data[0] & 1;
  for (int reads = 0; reads <= 8 * static_cast<int>(size); reads++) {
    int ret;
    if (codes) {
      int v = 0;
      ret = fr_read_exp_golomb_ue(&bits, v);
      if (ret == 0 && v < 0) std::abort();
    } else {
      int8_t v = 0;
      ret = fr_read_one_bit(&bits, v);
      if (ret == 0 && v != 0 && v != 1) std::abort();
    }
    if (ret != 0) {
      if (ret != ERROR_BITSTREAM_EXHAUSTED) std::abort();
      return 0;
    }
  }
  std::abort();
}
