#include <new>

#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_push.h"

// Code from Microsoft's compiler takes a constructed object from EAX, where these constructors
// leave it; g++'s leave nothing there. flowrelay.dll exports them under the constructors'
// Microsoft names (msvc_aliases.py pairs each with its class's constructor).
namespace msvc_abi {

__attribute__((thiscall)) CRtmpPush* construct(CRtmpPush* self) { return new (self) CRtmpPush(); }
__attribute__((thiscall)) CRtmpPull* construct(CRtmpPull* self) { return new (self) CRtmpPull(); }

}  // namespace msvc_abi
