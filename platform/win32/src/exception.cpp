// Structured exceptions of the Win32 stand-in: the per-thread handler chain and its dispatch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

thread_local _TEB t_teb = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t_teb.NtTib}};

}  // namespace

struct _TEB* NtCurrentTeb(void) { return &t_teb; }

void RaiseException(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  if (arguments != nullptr) {
    record.NumberParameters = argument_count < EXCEPTION_MAXIMUM_PARAMETERS ? argument_count
                                                                            : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
  }
  CONTEXT context = {};
  for (EXCEPTION_REGISTRATION_RECORD* frame = t_teb.NtTib.ExceptionList; frame != nullptr; frame = frame->Next) {
    EXCEPTION_DISPOSITION disposition = frame->Handler(&record, frame, &context, nullptr);
    if (disposition == ExceptionContinueExecution && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) return;
    if (disposition == ExceptionContinueExecution) break;
  }
  std::fprintf(stderr, "unhandled exception 0x%08X\n", static_cast<unsigned>(code));
  std::abort();
}
