#pragma once

#include <cstdint>

// The process-wide cached wall clock. A forward step of more than 300 s between two refreshes
// counts as a jump: it is logged and moves the start-up time along, so that durations measured
// from it survive the jump. A backward step is taken as it is. Refreshes from several threads
// are serialised.

// Reads the clock into the cache: the cached time in ms, or -1 when the clock cannot be read.
int64_t fr_refresh_time_cache();
// The cached time in ms, refreshed first when nothing is cached yet.
int64_t fr_cached_time_ms();
// The cached time of the first refresh, moved by every jump since, in ms.
int64_t fr_cached_startup_time_ms();

// The wall clock the cache reads: microseconds since 1970, false when it cannot be read.
typedef bool (*FrClockSource)(int64_t* now_us);
// Puts source in place of gettimeofday (null puts gettimeofday back) and empties the cache, so
// that the next refresh is a first one; returns the source it replaced. For tests.
FrClockSource fr_set_clock_source(FrClockSource source);
