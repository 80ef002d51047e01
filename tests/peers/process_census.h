// What the test process holds right now, for leak checks around many cycles of work: threads,
// open handles or descriptors, and heap blocks. The figures are for comparing one moment with
// another in the same process, not across platforms.
#pragma once

#include <cstdint>

struct ProcessCensus {
  int threads = 0;
  // Windows: the value a new handle gets, which rises while handles leak (the handle table hands
  // out its lowest free entry); Linux: the open descriptors.
  int64_t handles = 0;
  // Heap blocks in use, or -1 where the heap cannot be walked (Linux: LeakSanitizer checks the
  // blocks when the process ends).
  int64_t heap_blocks = -1;
};

ProcessCensus TakeProcessCensus();

// The thread count once it is `expected`, or as it stands after ms: a joined thread may take a
// moment to leave the system's list after its handle was signalled.
int ThreadsSettling(int expected, int ms);
// The thread count once it has held for 100 ms (at most 1 s): a baseline that threads joined just
// before do not inflate.
int SettledThreads();
