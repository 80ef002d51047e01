#pragma once

class FrStream;

// Neither moves the cursor. True at two or more 00 bytes followed by 01; the size counts them all.
bool fr_stream_at_annexb_start_code(FrStream* stream, int* start_code_size);
// True at FF followed by a byte whose high nibble is F.
bool fr_stream_at_adts_sync(FrStream* stream);
