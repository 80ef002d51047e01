// GUID text for the host.
#pragma once

extern "C" {
// Writes a new GUID as 36 characters without braces (out holds 37 bytes): 1, or 0 on failure.
int MakeGuid(char* out);
}
