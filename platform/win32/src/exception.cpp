// Structured exceptions of the Win32 stand-in: the process's vectored handlers, the per-thread
// frame-handler chain and their dispatch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

namespace {

thread_local _TEB t_teb = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t_teb.NtTib}};

struct Vectored {
  PVECTORED_EXCEPTION_HANDLER handler;
};

std::mutex g_vectored_lock;
std::list<Vectored> g_vectored;  // its nodes are the handles, stable while others come and go

EXCEPTION_RECORD MakeRecord(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments,
                            void* address) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = address;
  if (arguments != nullptr) {
    record.NumberParameters = argument_count < EXCEPTION_MAXIMUM_PARAMETERS ? argument_count
                                                                            : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
  }
  return record;
}

// True when a vectored handler resumed execution. Handlers run without the lock held, so that
// they may add or remove handlers, as on Windows.
bool OfferToVectoredHandlers(EXCEPTION_RECORD* record, CONTEXT* context) {
  std::vector<PVECTORED_EXCEPTION_HANDLER> handlers;
  {
    std::lock_guard<std::mutex> hold(g_vectored_lock);
    for (const Vectored& v : g_vectored) handlers.push_back(v.handler);
  }
  EXCEPTION_POINTERS pointers = {record, context};
  for (PVECTORED_EXCEPTION_HANDLER h : handlers)
    if (h(&pointers) == EXCEPTION_CONTINUE_EXECUTION) return true;
  return false;
}

}  // namespace

struct _TEB* NtCurrentTeb(void) { return &t_teb; }

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (handler == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_vectored_lock);
  auto at = first != 0 ? g_vectored.begin() : g_vectored.end();
  return &*g_vectored.insert(at, Vectored{handler});
}

ULONG RemoveVectoredExceptionHandler(PVOID handle) {
  std::lock_guard<std::mutex> hold(g_vectored_lock);
  for (auto it = g_vectored.begin(); it != g_vectored.end(); ++it) {
    if (&*it == handle) {
      g_vectored.erase(it);
      return 1;
    }
  }
  return 0;
}

void RaiseException(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments) {
  EXCEPTION_RECORD record = MakeRecord(code, flags, argument_count, arguments, __builtin_return_address(0));
  CONTEXT context = {};
  if (OfferToVectoredHandlers(&record, &context) && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) return;
  for (EXCEPTION_REGISTRATION_RECORD* frame = t_teb.NtTib.ExceptionList; frame != nullptr; frame = frame->Next) {
    EXCEPTION_DISPOSITION disposition = frame->Handler(&record, frame, &context, nullptr);
    if (disposition == ExceptionContinueExecution && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) return;
    if (disposition == ExceptionContinueExecution) break;
  }
  std::fprintf(stderr, "unhandled exception 0x%08X\n", static_cast<unsigned>(code));
  std::abort();
}

// OutputDebugStringA's own guard handles what no vectored handler resumed: the frame handlers of
// its callers never see the exception.
void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  const ULONG_PTR arguments[2] = {std::strlen(text) + 1, reinterpret_cast<ULONG_PTR>(text)};
  EXCEPTION_RECORD record = MakeRecord(DBG_PRINTEXCEPTION_C, 0, 2, arguments, __builtin_return_address(0));
  CONTEXT context = {};
  OfferToVectoredHandlers(&record, &context);
  std::fputs(text, stderr);
}
