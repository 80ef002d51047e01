/*
 * Takes the census from a snapshot of threads, the value of a short-lived event handle and a walk
 * of the C runtime's heap.
 */
#include <windows.h>
#include <malloc.h>
#include <tlhelp32.h>

#include "peers/process_census.h"

ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    const DWORD me = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      // A thread snapshot covers the whole system, so threads of other processes are passed over.
      if (entry.th32OwnerProcessID == me) census.threads++;
    }
    CloseHandle(snapshot);
  }

  HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  census.handles = static_cast<int64_t>(reinterpret_cast<uintptr_t>(probe));
  CloseHandle(probe);

  _HEAPINFO walk;
  // A null entry makes _heapwalk start at the first block.
  walk._pentry = nullptr;
  int64_t blocks = 0;
  int status;
  while ((status = _heapwalk(&walk)) == _HEAPOK) {
    if (walk._useflag == _USEDENTRY) blocks++;
  }
  census.heap_blocks = status == _HEAPEND ? blocks : -1;
  return census;
}
