#include "share/seh_guard.h"

#include <csetjmp>

// mingw's fs-segment read inside NtCurrentTeb trips a false array-bounds warning.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

NT_TIB* ThreadBlock() { return reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }

// The registration record comes first: the handler receives its address as the frame. The
// frame leaves the thread's handler chain however the guard is left, a C++ exception included.
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  GuardFilter filter;
  void* filterContext;
  jmp_buf resume;

  GuardFrame(PEXCEPTION_ROUTINE handler, GuardFilter f, void* fc) : filter(f), filterContext(fc) {
    record.Handler = handler;
    record.Next = ThreadBlock()->ExceptionList;
    ThreadBlock()->ExceptionList = &record;
  }
  ~GuardFrame() { ThreadBlock()->ExceptionList = record.Next; }
  GuardFrame(const GuardFrame&) = delete;
  GuardFrame& operator=(const GuardFrame&) = delete;
};

EXCEPTION_DISPOSITION NTAPI OnGuardedException(EXCEPTION_RECORD* exception, PVOID frame, CONTEXT* context, PVOID) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  GuardFrame* guard = static_cast<GuardFrame*>(frame);
  if (guard->filter != nullptr) {
    EXCEPTION_POINTERS info = {exception, context};
    guard->filter(&info, guard->filterContext);
  }
  longjmp(guard->resume, 1);
}

}  // namespace

bool RunGuarded(void (*body)(void* context), void* context, GuardFilter filter, void* filterContext) {
  GuardFrame frame(OnGuardedException, filter, filterContext);
  volatile bool completed = false;
  if (setjmp(frame.resume) == 0) {
    body(context);
    completed = true;
  }
  return completed;
}
