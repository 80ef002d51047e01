/*
 * Receives the host's messages through one exported function. Creating, destroying and describing
 * are handled here, the first two because they concern the object itself; every other message goes
 * to the driver behind the handle, so a host must create one first.
 */
#include "driver/driver_entry.h"

#include <cstdio>

#include "driver/base_driver.h"

HMODULE g_hDriverModule = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD, LPVOID) {
  g_hDriverModule = hInstance;
  return TRUE;
}

extern "C" int DULO_SendDriverMessage(void* hDriver, int nMsg, void* p1, void* p2) {
  switch (nMsg) {
    case DRVMSG_CREATE:
      return CreateDriver(static_cast<IDriverControl**>(p1));
    case DRVMSG_DESTROY:
      return DestroyDriver(hDriver);
    // Answered without looking at the handle, so a host can ask before it creates a driver.
    case DRVMSG_GET_DESCRIPTION:
      return GetDriverDescription(static_cast<char*>(p1));
    default:
      return ForwardDriverMessage(hDriver, nMsg, p1, p2);
  }
}

int CreateDriver(IDriverControl** out) {
  if (out == nullptr) return DRVRET_FAIL;
  *out = NewBuildDriver();
  return *out != nullptr ? DRVRET_OK : DRVRET_FAIL;
}

int DestroyDriver(void* hDriver) {
  // The handle is an IDriverControl pointer, whose destructor is protected; the step down to
  // CBaseDriver reaches the virtual destructor that destroys the whole driver.
  if (hDriver != nullptr) delete static_cast<CBaseDriver*>(static_cast<IDriverControl*>(hDriver));
  return DRVRET_OK;
}

int GetDriverDescription(char* out) {
  if (out != nullptr) std::sprintf(out, "%s %s", "Stellavorian", BuildDriverName());
  return DRVRET_OK;
}

int ForwardDriverMessage(void* hDriver, int nMsg, void* p1, void* p2) {
  if (hDriver == nullptr || IsBadReadPtr(hDriver, 4)) return DRVRET_FAIL;
  return static_cast<IDriverControl*>(hDriver)->HandleMessage(nMsg, p1, p2);
}
