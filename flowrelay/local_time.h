#pragma once

// The local time now as "%d-%02d-%02d %02d:%02d:%02d.%03d" (23 characters), in a buffer of the
// calling thread that the thread's next call overwrites; the empty text when the clock or the
// conversion fails.
const char* fr_format_local_time();
