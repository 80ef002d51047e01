#pragma once

#include <atomic>

#include "HCNetSDK.h"
#include "driver/base_driver.h"

// The driver of the Hikvision build: one live stream of a camera or recorder through the vendor's
// SDK, whose thread delivers each elementary-stream packet; samples reach the host on that thread.
class CHCDriver : public CBaseDriver {
 public:
  CHCDriver();
  ~CHCDriver() override;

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

  HRESULT OpenDevice(const char* host, WORD port, const char* user, const char* password, int channel, int linkMode);
  void CloseDevice();
  HRESULT WaitParamSets(DWORD milliseconds);
  HRESULT WaitEvent1(DWORD milliseconds);

  // The start code of the packet's first unit that is neither a parameter set nor of types 9 to
  // 15 or 23 to 31, or null when it has none.
  static const BYTE* SkipParameterSets(const BYTE* data, int length);

 private:
  static void CALLBACK OnESPacket(LONG lRealHandle, NET_DVR_PACKET_INFO_EX* pstruPackInfo, void* pUser);
  void OnVideoPacket(DWORD type, const BYTE* data, int size);
  void OnAudioPacket(const BYTE* data, int size);

  std::atomic<int> m_bDeliver;
  LONG m_lUserID;
  LONG m_lRealHandle;
  int m_nChannel;
  int m_nLinkMode;
  BYTE m_bySps[128];
  BYTE m_byPps[32];
  int m_nSpsLen;
  int m_nPpsLen;
  std::atomic<int> m_bParamSets;
  int m_nAudioCodec;
  int m_nVideoCodec;
  HANDLE m_hSpareEvent;
  HANDLE m_hParamSetEvent;
  BYTE m_byAacConfig[2];
  int m_nPtzSpeed;
};

// {E59223F7-E38D-4931-A782-F4ACD1943874}
inline constexpr GUID DRIVER_HIKVISION_GUID = {0xE59223F7, 0xE38D, 0x4931, {0xA7, 0x82, 0xF4, 0xAC, 0xD1, 0x94, 0x38, 0x74}};
