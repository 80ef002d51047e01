#pragma once

#include "driver/base_driver.h"
#include "hubserver/pull_client.h"

// The driver of the 5830 build: one stream of the media server through a pull client, whose
// samples and messages reach the host on the client's receive thread.
class C5830Driver : public CBaseDriver {
 public:
  C5830Driver();
  ~C5830Driver() override;

  int GetDriverGuid(GUID* out) override;
  int GetDescription(char* out) override;
  // A driver that is open is closed first.
  int Open(const ConnectParam* param, int* result) override;
  int Close() override;
  int StartDeliver() override;
  int StopDeliver() override;
  int RequestKeyFrame() override;
  int GetCategoryGuid(GUID* out) override;
  int QueryPtzSupport(int* out) override;
  int PtzControl(int low, int command, int param) override;
  int SendPtzData(const BYTE* data, int len) override;
  int SetPtzSpeed(int speedCode) override;
  int SendUserMessage(const BYTE* data, int len) override;

 private:
  static void OnClientSample(const SampleHeader* header, const BYTE* data, void* driver);
  static void OnClientMessage(int type, const BYTE* payload, int length, void* driver);

  CPullClient m_Client;
};

// {E59223F8-E38D-4931-A782-F4ACD1943884}
inline constexpr GUID DRIVER_5830_GUID = {0xE59223F8, 0xE38D, 0x4931, {0xA7, 0x82, 0xF4, 0xAC, 0xD1, 0x94, 0x38, 0x84}};
