#pragma once

#include <windows.h>

// Runs body(context) inside a structured-exception guard that handles every exception, as an
// __except(EXCEPTION_EXECUTE_HANDLER) block would: an exception ends the body and the result is
// false. Frames the exception leaves are not unwound, so the body keeps no object with a destructor
// alive across a call that may raise.
bool RunGuarded(void (*body)(void* context), void* context);

template <class Body>
bool RunGuarded(Body& body) {
  return RunGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}
