#pragma once

class FrStream;

// Tests at the cursor of a byte stream; neither moves the cursor nor logs.

// Two or more 0x00 bytes and then 0x01; start_code_size (may be null) gets the bytes of the start
// code, zeros and 01 together.
bool fr_stream_at_annexb_start_code(FrStream* stream, int* start_code_size);
// 0xFF and then a byte whose high nibble is 0xF.
bool fr_stream_at_adts_sync(FrStream* stream);
