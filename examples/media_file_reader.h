#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Host-side readers of the elementary-stream files that ffmpeg writes (-f h264, -f adts), one
// frame at a time through a buffer of fixed size, so that a long file costs no more memory than
// a short one.

// Annex-B H.264, one access unit per call: its NAL units with their start codes, as CRtmpPush
// takes them.
class AccessUnitReader {
 public:
  explicit AccessUnitReader(size_t bufferSize = 4 << 20);
  ~AccessUnitReader();
  AccessUnitReader(const AccessUnitReader&) = delete;
  AccessUnitReader& operator=(const AccessUnitReader&) = delete;

  bool Open(const char* path);
  // false at the end of the file, or for an access unit larger than the buffer (Failed()).
  // The unit stays valid until the next call.
  bool Next(const uint8_t** data, size_t* size, bool* keyframe);
  bool Failed() const { return failed_; }

 private:
  bool Fill();

  FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // the next access unit
  size_t end_ = 0;    // bytes read
  bool eof_ = false;
  bool failed_ = false;
};

// ADTS AAC, one frame (header included) per call.
class AdtsReader {
 public:
  AdtsReader();
  ~AdtsReader();
  AdtsReader(const AdtsReader&) = delete;
  AdtsReader& operator=(const AdtsReader&) = delete;

  bool Open(const char* path);
  // false at the end of the file or on bytes that are not ADTS (Failed()).
  bool Next(const uint8_t** data, size_t* size);
  bool Failed() const { return failed_; }

 private:
  FILE* file_ = nullptr;
  std::vector<uint8_t> frame_;
  bool failed_ = false;
};

// The first SPS and PPS of an access unit as BeginPush takes them: 00 00 00 01 SPS 00 00 00 01 PPS.
std::vector<uint8_t> ParameterSets(const uint8_t* unit, size_t size);
