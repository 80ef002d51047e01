#pragma once

#include <windows.h>

#include <atomic>

#include "flowrelay/flowrelay_api.h"

class Context;

// Publishes one live H.264/AAC stream to an RTMP server. The host allocates the object (2120
// bytes in the 32-bit build) and feeds it one Annex-B access unit or one AAC frame per call; the
// blocking socket writes happen on the caller's thread. Only Shutdown may come from another
// thread, to break a send that is blocked. Every method but the constructor, the destructor and
// the assignment runs in a guard that records a fault through the host's log library and ends
// the process with exit code 1.
class FLOWRELAY_CLASS CRtmpPush {
 public:
  CRtmpPush();
  // EndPush, then the buffers go.
  ~CRtmpPush();
  // Copies the stream's configuration and clock; this object keeps its own connection and
  // buffers, so the two never share one.
  CRtmpPush& operator=(const CRtmpPush& other);
  CRtmpPush(const CRtmpPush&) = delete;

  // 0 connected and publishing, -1 failed, E_FAIL for a videoConfigLen outside 0 to 512 or an
  // audio configuration whose sampling rate or channel count is outside the AAC tables.
  // videoConfig is Annex-B: start code, SPS, start code, PPS.
  long BeginPush(char* host, long port, char* app, char* stream, unsigned char* audioConfig, long audioConfigLen,
                 unsigned char* videoConfig, long videoConfigLen);
  // From any thread: later sends return 0 without sending, and one blocked now fails.
  void Shutdown();
  // Always 0.
  long EndPush();
  // One Annex-B access unit; parameter sets and SEI in it are dropped. 0 or -1; -1 also when the
  // server has refused the publish (an error-level status).
  long SendVideo(unsigned char* data, long len, long timestamp, int keyframe);
  // ADTS data, or one raw AAC frame that gets its ADTS header here. The timestamp is not used:
  // the n-th frame since BeginPush is stamped n x 1024000 / sampling rate ms.
  long SendAudio(unsigned char* data, long len, long timestamp);

 private:
  // The guarded bodies of the methods, and the layout checks.
  friend struct CRtmpPushWork;
  // Lets the tests start the audio clock days on, where its limits are.
  friend struct CRtmpPushTestAccess;

  int last_audio_ts_;
  Context* rtmp_;
  std::atomic<int> connected_;
  unsigned char video_config_[1024];
  long video_config_len_;
  int audio_frame_count_;
  double audio_frame_ms_;
  unsigned char audio_config_[8];
  unsigned char adts_header_[8];
  unsigned char* audio_buffer_;
  int sample_rate_;
  short channels_;
  unsigned char* video_buffer_;
  char url_[1024];
  int reserved_;
};

// The host reserves exactly this much for one object.
static_assert(sizeof(void*) != 4 || sizeof(CRtmpPush) == 2120, "CRtmpPush is 2120 bytes in the 32-bit build");
