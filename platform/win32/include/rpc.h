// Linux stand-in: the RPC run time's UUID calls.
#pragma once

#include "windows.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
typedef unsigned char* RPC_CSTR;

#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87
#define RPC_S_UUID_LOCAL_ONLY 1824
#define RPC_S_UUID_NO_ADDRESS 1739

// A random (version 4) UUID.
RPC_STATUS UuidCreate(UUID* uuid);
// 36 lower-case characters without braces, in a block for RpcStringFreeA; null gives the nil UUID.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
// Frees the text and clears the pointer.
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);
#define UuidToString UuidToStringA
#define RpcStringFree RpcStringFreeA
