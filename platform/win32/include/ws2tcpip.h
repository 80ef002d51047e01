// Linux stand-in for the Winsock 2 TCP/IP additions that this code calls.
#pragma once

#include "winsock2.h"

// IPv4 only: another family fails with WSAEAFNOSUPPORT, a buffer too small for the text and its
// terminator with ERROR_INVALID_PARAMETER; both leave buffer alone and return NULL.
const char* inet_ntop(INT family, const VOID* addr, char* buffer, size_t size);
