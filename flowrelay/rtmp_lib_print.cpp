#include "flowrelay/rtmp_lib_print.h"

#include "flowrelay/media/clock.h"

extern "C" {

int64_t fr_clock_ms() { return fr_refresh_time_cache(); }

}  // extern "C"
