#include "share/fatal_guard.h"

#include "platform/log/log_library.h"

// mingw's fs-segment read inside NtCurrentTeb trips a false array-bounds warning.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

// The registration record comes first: the dispatcher hands the handler its address as the frame.
struct FatalGuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  const char* pszFile;
  int nLine;
};

EXCEPTION_DISPOSITION NTAPI OnFatalException(EXCEPTION_RECORD* pRecord, PVOID pFrame, CONTEXT* pContext, PVOID) {
  if ((pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  const FatalGuardFrame* guard = static_cast<const FatalGuardFrame*>(pFrame);
  EXCEPTION_POINTERS info;
  info.ExceptionRecord = pRecord;
  info.ContextRecord = pContext;
  Log_CatchException(&info, guard->pszFile, guard->nLine);
  ExitProcess(1);
  return ExceptionContinueSearch;
}

}  // namespace

void RunFatalGuarded(const char* pszFile, int nLine, void (*work)(void* context), void* context) {
  FatalGuardFrame guard;
  guard.record.Handler = OnFatalException;
  guard.pszFile = pszFile;
  guard.nLine = nLine;
  NT_TIB* tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  guard.record.Next = tib->ExceptionList;
  tib->ExceptionList = &guard.record;
  try {
    work(context);
  } catch (...) {
    Log_CatchException(nullptr, pszFile, nLine);
    ExitProcess(1);
  }
  tib->ExceptionList = guard.record.Next;
}
