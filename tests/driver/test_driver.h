#pragma once

// A minimal driver for the plug-in tests: each operation reports its message and arguments
// through the host's message callback, and delivery sends a fixed run of samples.
#include <cstdint>
#include <thread>
#include <vector>

#include "driver/base_driver.h"

// Message type kEchoBase + nMsg: the operation of that message ran; the payload is
// kEchoValueCount little-endian 64-bit values, then the bytes the operation was given.
inline constexpr int kEchoBase = 9000;
inline constexpr int kEchoValueCount = 4;
// Sent from the destructor.
inline constexpr int kEchoDestroyed = 8999;
// Sent on the delivery thread after the last sample.
inline constexpr int kDeliveryDone = 8998;

// The values of an echo payload, and the bytes after them.
std::vector<int64_t> EchoValues(const std::vector<BYTE>& payload);
std::vector<BYTE> EchoBytes(const std::vector<BYTE>& payload);

inline constexpr int kTestSampleCount = 6;
inline constexpr GUID kTestDriverGuid = {0x6A1E2F30, 0x4B5C, 0x4D6E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
inline constexpr char kTestDriverOwnDescription[] = "Test driver object";

// What sample i of a delivery holds; even samples are video, odd ones audio.
SampleHeader TestSampleHeader(int i);
std::vector<BYTE> TestSampleData(int i);

// The format blocks that a successful open builds.
WAVEFORMATEX TestWaveFormat();
VIDEOINFOHEADER TestVideoInfo();
inline constexpr BYTE kTestVideoConfig[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42};

class CTestDriver : public CBaseDriver {
 public:
  ~CTestDriver() override;

  int GetDriverGuid(GUID* out) override;
  int GetDescription(char* out) override;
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

  int UserValue() const { return m_nUserValue; }

 private:
  void Echo(int nMsg, std::vector<int64_t> values, const BYTE* data = nullptr, int len = 0);
  void Deliver();

  std::thread m_deliverer;
};
