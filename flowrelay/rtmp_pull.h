#pragma once

#include <windows.h>

#include <atomic>

#include "flowrelay/flowrelay_api.h"
#include "share/critical_lock.h"

class Context;
class DemuxData;
class FrAvcAacCodec;
class FrCodecSample;

// The host's media callback, on the reader thread. type 1: one video access unit, every NAL unit
// behind 00 00 00 01 (no parameter sets, SEI or delimiters), keyframe 1 when it holds an IDR
// slice. type 0: one AAC frame behind its 7-byte ADTS header, keyframe 1. timestamp is the RTMP
// message's, in ms. data is valid only during the call; the callback must not stop or destroy
// the object.
typedef void (*PullDataCallback)(char type, unsigned char* data, long size, long timestamp, int keyframe, void* user);

// Plays one RTMP stream and hands every access unit and audio frame to the host's callback from
// a reader thread of its own. The host allocates the object (1216 bytes in the 32-bit build).
// The reader ends by itself when a message has not come whole within 500 ms, on a receive error
// and on audio that is not AAC; the host learns of it only by the callbacks stopping.
class FLOWRELAY_CLASS CRtmpPull {
 public:
  CRtmpPull();
  // Shuts the connection down, joins the reader and closes.
  ~CRtmpPull();
  // Copies the callback, its user pointer and the captured configurations; this object keeps its
  // own connection, reader, demultiplexer, buffers and lock.
  CRtmpPull& operator=(const CRtmpPull& other);
  CRtmpPull(const CRtmpPull&) = delete;

  // 0 playing with the video configuration known (within 200 ms of the play), -1 failed, E_FAIL
  // when the connection or the demultiplexer cannot be created. The callback may run before this
  // returns.
  long StartPull(char* url, PullDataCallback cb, void* user);
  // Stops and joins the reader, closes the connection. Always 0.
  long StopPull();
  // The AudioSpecificConfig captured by StartPull; buf holds 128 bytes.
  void GetAudioInfo(unsigned char* buf, long* len);
  // 00 00 00 01, SPS, 00 00 00 01, PPS as captured by StartPull; buf holds 1024 bytes.
  void GetVideoInfo(unsigned char* buf, long* len);
  // The reader loop, run by the reader thread.
  void DoRead();

 private:
  int GotVideoSample(unsigned long timestamp, FrCodecSample* sample);
  int GotAudioSample(unsigned long timestamp, FrCodecSample* sample);
  int _WaitVideoInfo(unsigned char* buf, long* len, long timeoutMs);
  int _WaitAudioInfo(unsigned char* buf, long* len, long timeoutMs);
  // The steps that the methods share, and the layout checks (rtmp_pull_work.h).
  friend struct CRtmpPullWork;

  PullDataCallback callback_;
  void* user_data_;
  FrAvcAacCodec* codec_;
  Context* rtmp_;
  DemuxData* audio_payload_;
  DemuxData* video_payload_;
  std::atomic<int> running_;
  HANDLE thread_;
  long audio_info_len_;
  long video_info_len_;
  unsigned char audio_info_[128];
  unsigned char video_info_[1024];
  CCriticalLock codec_lock_;
};

// The host reserves exactly this much for one object.
static_assert(sizeof(void*) != 4 || sizeof(CRtmpPull) == 1216, "CRtmpPull is 1216 bytes in the 32-bit build");
