/*
 * Tests for start codes and ADTS sync at the cursor without moving it.
 */
#include "flowrelay/media/stream_sniff.h"

#include "flowrelay/media/stream.h"

bool fr_stream_at_annexb_start_code(FrStream* stream, int* start_code_size) {
  if (!stream->require(3)) return false;
  const char* p = stream->base_ptr() + stream->offset();
  if (p[0] != 0 || p[1] != 0) return false;
  // i counts zeros, so 00 00 00 01 stops at 3 and gives size 4. Zeros running to the end of the
  // stream fail the next test.
  int i = 2;
  while (stream->require(i + 1) && p[i] == 0) i++;
  if (!stream->require(i + 1) || p[i] != 1) return false;
  if (start_code_size) *start_code_size = i + 1;
  return true;
}

bool fr_stream_at_adts_sync(FrStream* stream) {
  if (!stream->require(2)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(stream->base_ptr() + stream->offset());
  return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}
