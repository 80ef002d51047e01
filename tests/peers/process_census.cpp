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
