#pragma once

#include "driver/driver_types.h"
#include "share/media_type_builders.h"
#include "platform/dshow/media_type.h"

struct ConnectParam;

struct VideoSize {
  int nWidth;
  int nHeight;
};

// Base of every driver: dispatches the host's messages to the operations below, keeps the two
// media types and the host's callbacks.
class CBaseDriver : public IDriverControl {
 public:
  CBaseDriver();
  CBaseDriver(const CBaseDriver&) = delete;
  CBaseDriver& operator=(const CBaseDriver&) = delete;

  int HandleMessage(int nMsg, void* p1, void* p2) override;
  virtual ~CBaseDriver();

  virtual int GetDriverGuid(GUID* out) = 0;
  virtual int GetDescription(char* out) = 0;
  // *result receives 0 when the device or stream is open.
  virtual int Open(const ConnectParam* param, int* result) = 0;
  virtual int Close() = 0;
  virtual int StartDeliver() = 0;
  virtual int StopDeliver() = 0;
  virtual int RequestKeyFrame() = 0;
  virtual int GetCategoryGuid(GUID* out) = 0;
  virtual int QueryPtzSupport(int* out) = 0;
  // low is the low half of the message's p1, command its high half, both as unsigned 16 bits.
  virtual int PtzControl(int low, int command, int param) = 0;
  virtual int SendPtzData(const BYTE* data, int len) = 0;
  virtual int SetPtzSpeed(int speedCode) = 0;
  virtual int SendUserMessage(const BYTE* data, int len);
  virtual int SetUserValue(int value);

  int GetMediaFlags(int* out);
  // Copies the selected type into *out with a new CoTaskMemAlloc format block that the caller frees.
  int GetMediaType(int selector, AM_MEDIA_TYPE* out);
  int SetSampleCallback(SampleCallback callback, void* user);
  int SetNotifyCallback(NotifyCallback callback, void* user);
  int SetMessageCallback(MessageCallback callback, void* user);

  // Call the host's callback with the stored user pointer, when one is set; no lock is taken.
  void CallSampleCallback(const SampleHeader* header, const BYTE* data);
  void CallNotifyCallback(int code);
  void CallMessageCallback(int type, const BYTE* payload, int length);

  // Audio type from a codec code (the format tag carries it) and its configuration: 2 bytes of
  // AudioSpecificConfig for AAC, a WAVEFORMATEX for PCM (16 bytes read). E_FAIL leaves the type empty.
  static HRESULT BuildAudioType(CMediaType* type, int codec, const BYTE* config, int configLength) {
    return MakeAudioMediaType(type, codec, config, configLength);
  }
  // Video type sized from the SPS behind the configuration's first start code, the whole
  // configuration appended. E_FAIL leaves the type as it was.
  static HRESULT BuildVideoType(CMediaType* type, int codec, const BYTE* config, int configLength) {
    return MakeVideoMediaType(type, codec, config, configLength);
  }

  // Standard picture sizes: norm 1 (525 lines) or 2 (625 lines), size index 0 to 4; else 0 x 0.
  static VideoSize GetVideoSize(int norm, int index);

 protected:
  DWORD m_dwMediaFlags;
  int m_nUserValue;
  CMediaType m_AudioType;
  CMediaType m_VideoType;
  SampleCallback m_pfnSample;
  void* m_pSampleUser;
  NotifyCallback m_pfnNotify;
  void* m_pNotifyUser;
  MessageCallback m_pfnMessage;
  void* m_pMessageUser;
};
