#pragma once

// The simulated camera's media for the driver tests: the fixtures that make_camera_media.sh
// wrote, cut into the packets a camera sends, and the samples the driver must make of them.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/codec_fixtures.h"
#include "fixtures/files.h"
#include "sim_camera.h"

namespace camera {

using Bytes = std::vector<BYTE>;

inline Bytes ReadFixture(const std::string& name) { return fixtures::ReadFixture<Bytes>(name); }

// One NAL unit of an Annex-B buffer: where its start code begins, the code's size, the unit's type.
struct Unit {
  size_t at;
  size_t code;
  int type;
};

// Read independently of the code under test: a 00 00 01 preceded by 00 is a 4-byte code.
inline std::vector<Unit> Units(const Bytes& b) {
  std::vector<Unit> units;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const bool four = i > 0 && b[i - 1] == 0;
    units.push_back({four ? i - 1 : i, four ? 4u : 3u, b[i + 3] & 0x1F});
    i += 2;
  }
  return units;
}

struct Frame {
  Bytes bytes;
  bool key;
};

// Access units: a new one begins at the first unit after a slice.
inline std::vector<Frame> AccessUnits(const Bytes& annexb) {
  std::vector<Unit> units = Units(annexb);
  std::vector<Frame> frames;
  bool after_slice = true;
  for (size_t i = 0; i < units.size(); ++i) {
    const size_t end = i + 1 < units.size() ? units[i + 1].at : annexb.size();
    if (after_slice) frames.push_back({{}, false});
    frames.back().bytes.insert(frames.back().bytes.end(), annexb.begin() + units[i].at, annexb.begin() + end);
    frames.back().key = frames.back().key || units[i].type == 5;
    after_slice = units[i].type == 1 || units[i].type == 5;
  }
  return frames;
}

// The data a key frame's sample carries: from the start code of its first unit past SPS and PPS.
inline Bytes KeyFrameSample(const Bytes& frame) {
  for (const Unit& u : Units(frame))
    if (u.type != 7 && u.type != 8) return Bytes(frame.begin() + u.at, frame.end());
  return Bytes();
}

// SPS and PPS of a key frame, each from its start code, joined.
inline Bytes ParameterSets(const Bytes& frame) {
  std::vector<Unit> units = Units(frame);
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].type != 7 && units[i].type != 8) return Bytes(frame.begin(), frame.begin() + units[i].at);
  return frame;
}

using fixtures::AdtsFrames;

inline std::vector<Bytes> Chunks(const Bytes& data, size_t size) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < data.size(); at += size)
    chunks.emplace_back(data.begin() + at, data.begin() + std::min(at + size, data.size()));
  return chunks;
}

// A live stream's script; the packets point into the builder, which outlives SimCam_SetScript.
class Script {
 public:
  Script& Add(DWORD type, DWORD delay_ms, const Bytes& bytes) {
    items_.push_back({type, delay_ms, bytes});
    return *this;
  }
  bool SetOn(int device, LONG channel, bool sub, bool loop = false) const {
    std::vector<SimCamPacket> packets;
    for (const Item& item : items_)
      packets.push_back({item.type, item.delay_ms, item.bytes.data(), static_cast<DWORD>(item.bytes.size())});
    return SimCam_SetScript(device, channel, sub ? TRUE : FALSE, packets.data(), static_cast<int>(packets.size()),
                            loop ? TRUE : FALSE) != FALSE;
  }

 private:
  struct Item {
    DWORD type;
    DWORD delay_ms;
    Bytes bytes;
  };
  std::vector<Item> items_;
};

}  // namespace camera
