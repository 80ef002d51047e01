/*
 * Polls the process census every 10 ms until the thread count reaches a given number or stops
 * changing, and returns the last count even when time runs out.
 */
#include "peers/process_census.h"

#include <windows.h>

int ThreadsSettling(int expected, int ms) {
  int threads = TakeProcessCensus().threads;
  for (int waited = 0; threads != expected && waited < ms; waited += 10) {
    Sleep(10);
    threads = TakeProcessCensus().threads;
  }
  return threads;
}

int SettledThreads() {
  int threads = TakeProcessCensus().threads;
  for (int held = 0, waited = 0; held < 100 && waited < 1000; waited += 10) {
    Sleep(10);
    const int now = TakeProcessCensus().threads;
    // A changed count starts the 100 ms over.
    held = now == threads ? held + 10 : 0;
    threads = now;
  }
  return threads;
}
