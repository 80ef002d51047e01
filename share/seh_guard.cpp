#include "share/seh_guard.h"

#include <csetjmp>

// mingw's fs-segment read inside NtCurrentTeb trips a false array-bounds warning.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

// The registration record comes first: the handler receives its address as the frame.
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  jmp_buf resume;
};

EXCEPTION_DISPOSITION NTAPI OnGuardedException(EXCEPTION_RECORD* exception, PVOID frame, CONTEXT*, PVOID) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  longjmp(static_cast<GuardFrame*>(frame)->resume, 1);
}

NT_TIB* ThreadBlock() { return reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }

}  // namespace

bool RunGuarded(void (*body)(void* context), void* context) {
  GuardFrame frame;
  frame.record.Next = ThreadBlock()->ExceptionList;
  frame.record.Handler = OnGuardedException;
  ThreadBlock()->ExceptionList = &frame.record;
  volatile bool completed = false;
  if (setjmp(frame.resume) == 0) {
    body(context);
    completed = true;
  }
  ThreadBlock()->ExceptionList = frame.record.Next;
  return completed;
}
