#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driver/driver_types.h"
#include "platform/dshow/media_type.h"

struct ConnectParam;

// Loads a build of the plug-in by path as a host does (LoadLibraryA, GetProcAddress) and drives
// one driver object through the message export, recording what the driver's callbacks deliver.
class PluginHost {
 public:
  struct Sample {
    SampleHeader header;
    std::vector<BYTE> data;
    DWORD threadId;
  };
  struct Message {
    int type;
    std::vector<BYTE> payload;
    DWORD threadId;
  };

  // The plug-in of a build ("5830", "hikvision", "test") under QX_BIN_DIR.
  static std::string BuildPath(const std::string& build);

  explicit PluginHost(const std::string& path);
  // Destroys the driver object if one is left, then unloads the plug-in.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  bool IsLoaded() const { return m_pfnSend != nullptr; }
  // The export itself, with any handle; DRVRET_FAIL when nothing is loaded.
  int Send(void* hDriver, int nMsg, void* p1 = nullptr, void* p2 = nullptr);

  // DRVMSG_CREATE into Driver(); DRVMSG_DESTROY of it, which Driver() then forgets.
  int Create();
  int Destroy();
  void* Driver() const { return m_hDriver; }
  // A message to Driver(); the integer form passes p1 and p2 as values.
  int Call(int nMsg, void* p1 = nullptr, void* p2 = nullptr) { return Send(m_hDriver, nMsg, p1, p2); }
  int CallValues(int nMsg, intptr_t p1, intptr_t p2 = 0);

  // DRVMSG_GET_DESCRIPTION with a null handle.
  std::string Description();
  // The sample and message callbacks, recording into this host.
  int SetCallbacks();
  int Open(const ConnectParam* param, int* result) { return Call(DRVMSG_OPEN, const_cast<ConnectParam*>(param), result); }
  int Start() { return Call(DRVMSG_START); }
  int Stop() { return Call(DRVMSG_STOP); }
  int Close() { return Call(DRVMSG_CLOSE); }
  int GetFlags(int* flags) { return Call(DRVMSG_GET_FLAGS, flags); }
  // Empties *out, then copies the driver's type into it; *out owns the copied format block.
  int GetMediaType(int selector, CMediaType* out);

  // Wait until that many samples, or messages of that type, have arrived in all; false on time-out.
  bool WaitForSamples(size_t count, DWORD timeoutMs);
  bool WaitForMessages(int type, size_t count, DWORD timeoutMs);
  std::vector<Sample> Samples() const;
  std::vector<Message> Messages(int type) const;
  std::vector<Message> AllMessages() const;
  void ClearRecorded();

 private:
  static void OnSample(const SampleHeader* header, const BYTE* data, void* user);
  static void OnMessage(int type, const BYTE* payload, int length, void* user);

  HMODULE m_hModule = nullptr;
  PFN_DULO_SendDriverMessage m_pfnSend = nullptr;
  void* m_hDriver = nullptr;

  mutable std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<Sample> m_samples;
  std::vector<Message> m_messages;
};
