/*
 * Recognises frame boundaries at the stream cursor by peeking through base_ptr().
 */
#include "flowrelay/media/sniff.h"

#include "flowrelay/media/stream.h"

bool fr_stream_at_annexb_start_code(FrStream* stream, int* start_code_size) {
  const char* at = stream->base_ptr() + stream->offset();
  for (int zeros = 0;; zeros++) {
    // Checked before each three-byte window is read. For 00 00 00 01 the second window matches and
    // the size is 4.
    if (!stream->require(zeros + 3)) return false;
    if (at[zeros] != 0x00 || at[zeros + 1] != 0x00) return false;
    if (at[zeros + 2] == 0x01) {
      if (start_code_size != nullptr) *start_code_size = zeros + 3;
      return true;
    }
  }
}

bool fr_stream_at_adts_sync(FrStream* stream) {
  if (!stream->require(2)) return false;
  const auto* at = reinterpret_cast<const unsigned char*>(stream->base_ptr() + stream->offset());
  return at[0] == 0xFF && (at[1] & 0xF0) == 0xF0;
}
