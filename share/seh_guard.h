#pragma once

#include <windows.h>

// Sees an exception inside the guard's handler, before the body is left, as an __except filter
// does; it may report the exception or end the process.
typedef void (*GuardFilter)(EXCEPTION_POINTERS* info, void* filterContext);

// Runs body(context) inside a structured-exception guard that handles every exception, as an
// __except(EXCEPTION_EXECUTE_HANDLER) block would: an exception ends the body and the result is
// false. Frames the exception leaves are not unwound, so the body keeps no object with a destructor
// alive across a call that may raise.
bool RunGuarded(void (*body)(void* context), void* context, GuardFilter filter = nullptr,
                void* filterContext = nullptr);

template <class Body>
bool RunGuarded(Body& body) {
  return RunGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}
