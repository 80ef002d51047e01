// The steps of CRtmpPull that its methods share, open to the player's own code and to the fuzz
// target that drives its delivery from memory, without a connection or a reader thread.
#pragma once

#include <cstddef>

#include "flowrelay/rtmp_pull.h"

struct CRtmpPullWork {
  // The first step of a start: nothing captured yet, the host's callback, the reader let run.
  static void BeginStart(CRtmpPull* self, PullDataCallback cb, void* user);
  // A new demultiplexer for the start; false when it cannot be made.
  static bool MakeCodec(CRtmpPull* self);
  // One received message through the demultiplexer to the host's callback; false when the
  // reader ends on it.
  static bool Deliver(CRtmpPull* self, char type, int timestamp, char* data, int size);
  // The stream's configurations as the start captures them, waiting up to wait_ms for each;
  // true when the video configuration was captured.
  static bool CaptureConfigurations(CRtmpPull* self, long wait_ms);
  static void JoinReader(CRtmpPull* self);
  static void CloseConnection(CRtmpPull* self);

  static_assert(sizeof(void*) != 4 ||
                    (offsetof(CRtmpPull, user_data_) == 4 && offsetof(CRtmpPull, codec_) == 8 &&
                     offsetof(CRtmpPull, rtmp_) == 12 && offsetof(CRtmpPull, audio_payload_) == 16 &&
                     offsetof(CRtmpPull, video_payload_) == 20 && offsetof(CRtmpPull, running_) == 24 &&
                     offsetof(CRtmpPull, thread_) == 28 && offsetof(CRtmpPull, audio_info_len_) == 32 &&
                     offsetof(CRtmpPull, video_info_len_) == 36 && offsetof(CRtmpPull, audio_info_) == 40 &&
                     offsetof(CRtmpPull, video_info_) == 168 && offsetof(CRtmpPull, codec_lock_) == 1192),
                "CRtmpPull fields at the host's offsets");
};
