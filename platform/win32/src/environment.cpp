// Process environment of the Win32 stand-in.
#include <windows.h>

#include <cstdlib>
#include <cstring>

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name != nullptr ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::strlen(value));
  // Too small a buffer gets the size it needs, terminator included, and is left alone.
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, value, length + 1);
  return length;
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int rc = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  return rc == 0;
}
