// New GUIDs as text, through the RPC run time.
#include "share/guid_text.h"

#include <windows.h>
#include <rpc.h>

#include <cstring>

int MakeGuid(char* out) {
  if (!out) return 0;
  UUID uid;
  // A GUID unique to this computer only is still a GUID.
  const RPC_STATUS created = UuidCreate(&uid);
  if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY) return 0;
  RPC_CSTR pStr = nullptr;
  if (UuidToStringA(&uid, &pStr) != RPC_S_OK || !pStr) return 0;
  const char* text = reinterpret_cast<const char*>(pStr);
  const size_t length = strnlen(text, 36);
  std::memcpy(out, text, length);
  out[length] = '\0';
  RpcStringFreeA(&pStr);
  return 1;
}
