#pragma once

#include <cstdint>

extern "C" {

// Milliseconds of the wall clock, read now; -1 when it cannot be read.
int64_t fr_clock_ms();

}  // extern "C"
