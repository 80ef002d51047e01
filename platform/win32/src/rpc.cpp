// UUIDs of the Win32 stand-in's RPC run time.
#include <rpc.h>

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the rest is requested until all 16 are there.
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0) return RPC_S_UUID_NO_ADDRESS;
    got += static_cast<size_t>(n);
  }
  std::memcpy(uuid, bytes, sizeof(bytes));
  // Marks the UUID as version 4, random: 0xABCD becomes 0x4BCD. The next line sets the variant
  // bits, turning 0xFF into 0xBF.
  uuid->Data3 = static_cast<uint16_t>((uuid->Data3 & 0x0FFF) | 0x4000);
  uuid->Data4[0] = static_cast<uint8_t>((uuid->Data4[0] & 0x3F) | 0x80);
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  static const UUID nil = {};
  const UUID& u = uuid != nullptr ? *uuid : nil;
  // 32 hex digits, 4 hyphens and the terminator make 37. The caller owns the string and releases
  // it with RpcStringFreeA.
  char* out = static_cast<char*>(std::malloc(37));
  if (out == nullptr) return RPC_S_OUT_OF_MEMORY;
  std::snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(u.Data1),
                u.Data2, u.Data3, u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6],
                u.Data4[7]);
  *text = reinterpret_cast<RPC_CSTR>(out);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  // The pointer is cleared afterwards, so a second call frees null, which does nothing.
  std::free(*text);
  *text = nullptr;
  return RPC_S_OK;
}
