// Kernel objects of the Win32 stand-in: critical sections, threads, events and waits.
#include <windows.h>
#include <mmsystem.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Every waitable shares one lock and one condition: waits on several handles stay simple,
// and contention is irrelevant at the handful of objects this code creates.
std::mutex g_wait_lock;
// Since waiters for different objects sleep here together, signalling must use notify_all;
// notify_one could wake a thread that waits for something else and leave the right one asleep.
std::condition_variable g_wait_cond;

// State behind a thread or event handle. signaled and exit_code change under g_wait_lock;
// manual_reset and is_thread are set before the handle is handed out and stay fixed, so they are
// read without it. Threads keep manual_reset true, so a finished thread satisfies every later
// wait.
struct Waitable {
  bool manual_reset = true;
  bool signaled = false;
  bool is_thread = false;
  DWORD exit_code = STILL_ACTIVE;
};

// A HANDLE is the address of one of these boxes. A running thread holds its own reference to the
// object, so closing the handle neither stops the thread nor frees what it will write to at its
// end.
struct HandleBox {
  std::shared_ptr<Waitable> object;
};

// Only null and INVALID_HANDLE_VALUE are turned away. Any other value is dereferenced as a
// HandleBox, so it must come from CreateThread or CreateEventA and not be closed yet.
Waitable* waitable_of(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<HandleBox*>(h)->object.get();
}

thread_local DWORD t_last_error = 0;

bool is_ready(Waitable* w) { return w->signaled; }

// Resets an auto-reset event as a wait takes it, so one SetEvent releases one waiter. Call with
// g_wait_lock held.
void consume(Waitable* w) {
  if (!w->manual_reset) w->signaled = false;
}

struct timespec monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may enter a critical section again, which would deadlock on a plain mutex.
  // Each successful enter needs its own leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD thread_id) {
  // The std::thread below starts running at once, so a request for a suspended start is refused.
  if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto object = std::make_shared<Waitable>();
  object->is_thread = true;
  // Only the new thread can find out its own id, so it passes it back here; 0 means not stored
  // yet.
  auto id_ready = std::make_shared<std::atomic<DWORD>>(0);
  try {
    std::thread([object, start, param, id_ready] {
      id_ready->store(GetCurrentThreadId());
      DWORD code = start(param);
      // Exit code and signal change under one lock, so whoever sees the thread signaled also sees
      // its final code.
      std::lock_guard<std::mutex> hold(g_wait_lock);
      object->exit_code = code;
      object->signaled = true;
      g_wait_cond.notify_all();
    }).detach();
  } catch (...) {
    t_last_error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // The wait for the id is skipped when the caller did not ask for it.
  if (thread_id != nullptr) {
    while (id_ready->load() == 0) std::this_thread::yield();
    *thread_id = id_ready->load();
  }
  return new HandleBox{object};
}

// The name is ignored: two calls with the same name make two unrelated events.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  auto object = std::make_shared<Waitable>();
  object->manual_reset = manual_reset != FALSE;
  object->signaled = initial_state != FALSE;
  return new HandleBox{object};
}

BOOL SetEvent(HANDLE event) {
  Waitable* w = waitable_of(event);
  // A thread object is signaled by its own end alone, never through the event calls.
  if (w == nullptr || w->is_thread) return FALSE;
  std::lock_guard<std::mutex> hold(g_wait_lock);
  w->signaled = true;
  g_wait_cond.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Waitable* w = waitable_of(event);
  if (w == nullptr || w->is_thread) return FALSE;
  std::lock_guard<std::mutex> hold(g_wait_lock);
  w->signaled = false;
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  // The limit of 64 matches the size of the objects array below.
  if (count == 0 || count > 64 || handles == nullptr) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  Waitable* objects[64];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = waitable_of(handles[i]);
    if (objects[i] == nullptr) {
      t_last_error = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
    }
  }
  // Tests the wait and takes what it satisfied, in one step under g_wait_lock. Wait-all checks
  // every object before consuming any, so an unfinished wait leaves auto-reset events set for
  // others.
  auto satisfied = [&](DWORD* which) {
    if (wait_all) {
      for (DWORD i = 0; i < count; ++i)
        if (!is_ready(objects[i])) return false;
      for (DWORD i = 0; i < count; ++i) consume(objects[i]);
      *which = 0;
      return true;
    }
    // The lowest ready index wins and only that object is consumed: with handles 1 and 2 both set,
    // the result is WAIT_OBJECT_0 + 1 and handle 2 stays set.
    for (DWORD i = 0; i < count; ++i) {
      if (is_ready(objects[i])) {
        consume(objects[i]);
        *which = i;
        return true;
      }
    }
    return false;
  };
  std::unique_lock<std::mutex> hold(g_wait_lock);
  DWORD which = 0;
  if (milliseconds == INFINITE) {
    g_wait_cond.wait(hold, [&] { return satisfied(&which); });
    return WAIT_OBJECT_0 + which;
  }
  // The deadline is fixed once, so wake-ups meant for other objects do not lengthen the wait. With
  // 0 milliseconds the condition is still tested before the timeout is reported.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (g_wait_cond.wait_until(hold, deadline, [&] { return satisfied(&which); })) return WAIT_OBJECT_0 + which;
  return WAIT_TIMEOUT;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  if (waitable_of(handle) == nullptr) {
    t_last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_wait_lock);
  delete static_cast<HandleBox*>(handle);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD code) {
  Waitable* w = waitable_of(thread);
  if (w == nullptr || !w->is_thread || code == nullptr) return FALSE;
  // Until the thread ends this yields STILL_ACTIVE, the initial exit_code.
  std::lock_guard<std::mutex> hold(g_wait_lock);
  *code = w->exit_code;
  return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; compare ticks by unsigned
// subtraction.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64(void) {
  struct timespec ts = monotonic_now();
  // For example, 5 s and 250000000 ns give 5250.
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

DWORD timeGetTime(void) { return GetTickCount(); }
UINT timeBeginPeriod(UINT) { return 0; }
UINT timeEndPeriod(UINT) { return 0; }

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
DWORD GetLastError(void) { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  struct timespec ts = monotonic_now();
  // Counts nanoseconds, which QueryPerformanceFrequency states as 1000000000 per second; change
  // both together.
  count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000;
  return TRUE;
}

void ExitProcess(UINT code) {
  // _exit skips the stdio flush as well as atexit handlers and static destructors, so buffered
  // output must be written out first.
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin stores the current value in comparand; on a match comparand already
  // equals the old value. Either way it ends up holding what target held before.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

static void fill_system_time(const struct tm& t, long nanoseconds, LPSYSTEMTIME out) {
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

void GetLocalTime(LPSYSTEMTIME time) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  fill_system_time(t, ts.tv_nsec, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  fill_system_time(t, ts.tv_nsec, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100-ns intervals since 1601-01-01.
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
  time->dwLowDateTime = static_cast<DWORD>(v);
  time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

HMODULE LoadLibraryA(LPCSTR path) {
  // RTLD_NOW resolves undefined functions at load time, so a missing one fails here rather than at
  // its first call.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) t_last_error = 126;  // ERROR_MOD_NOT_FOUND
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) { return dlclose(module) == 0; }
