/*
 * Lets one thread at a time past Lock; the owning thread may lock again, and must then call Unlock
 * once per Lock.
 */
#pragma once

#include <windows.h>

// Re-entrant lock over one Win32 critical section.
class CCriticalLock {
 public:
  CCriticalLock() { InitializeCriticalSection(&m_cs); }
  ~CCriticalLock() { DeleteCriticalSection(&m_cs); }

  CCriticalLock(const CCriticalLock&) = delete;
  CCriticalLock& operator=(const CCriticalLock&) = delete;

  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};
