// Debug trace through OutputDebugStringA.
#include "share/debug_trace.h"

#include <rpc.h>

#include <cstdio>

void DebugTraceV(const char* format, va_list args) {
  if (!format) return;
  char buffer[512];
  buffer[0] = '\0';
  // Some C run times leave a cut text unterminated.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  buffer[sizeof(buffer) - 1] = '\0';
  OutputDebugStringA(buffer);
}

void DebugTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugTraceV(format, args);
  va_end(args);
}

void DebugTraceGuid(const char* label, const GUID* guid) {
  if (!label) label = "";
  RPC_CSTR text = nullptr;
  if (guid && UuidToStringA(const_cast<GUID*>(guid), &text) == RPC_S_OK && text) {
    // The label travels as an argument, so percent signs in it are printed and not taken as
    // conversions.
    DebugTrace("%s:%s", label, reinterpret_cast<const char*>(text));
    // The RPC run time allocated the text, so its own function has to release it, after the trace
    // has used it.
    RpcStringFreeA(&text);
  } else {
    DebugTrace("%s", label);
  }
}
