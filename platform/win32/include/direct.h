// Linux stand-in for the C run-time's directory calls, with its semantics: -1 with errno set on
// failure (EEXIST for a directory that exists, ENOENT for a missing parent).
#pragma once

int _mkdir(const char* path);
int _rmdir(const char* path);
