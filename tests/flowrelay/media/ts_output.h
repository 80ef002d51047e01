#pragma once

// Helpers of the MPEG-TS writer tests: a file writer over a temporary file whose bytes are read
// back as 188-byte packets, and a handler that keeps every message a read completes.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/media/file.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_packet.h"
#include "flowrelay/media/ts_test_util.h"
#include "fixtures/scratch_file.h"

namespace tstest {

// The PAT and PMT (H.264 on 0x100, AAC on 0x101) the writer starts with, before their stuffing.
constexpr const char* kWrittenPat = "47 40 00 10 00 00 B0 0D 00 01 C1 00 00 00 01 F0 01 2E 70 19 05";
constexpr const char* kWrittenPmt =
    "47 50 01 10 00 02 B0 17 00 01 C1 00 00 E1 00 F0 00 0F E1 01 F0 00 1B E1 00 F0 00 F2 D9 15 63";

// The hex bytes, then 0xFF to the end of the packet.
inline Bytes Stuffed(const char* hex) {
  Bytes head = Hex(hex);
  return Join({head, Repeat(0xFF, TS_PACKET_SIZE - head.size())});
}

// n bytes that differ with the seed.
inline Bytes Counting(size_t n, int seed = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

inline int PidOf(const Bytes& packet) { return (packet[1] & 0x1F) << 8 | packet[2]; }

// A writer opened on a fresh temporary file.
struct Output {
  explicit Output(const std::string& name = "ts_output.ts") : path("", "." + name) { ret = writer.open_truncate(path.Path()); }
  Bytes File() const {
    const std::string bytes = fixtures::ReadWholeFile(path.Path());
    return Bytes(bytes.begin(), bytes.end());
  }
  std::vector<Bytes> Packets() const {
    const Bytes file = File();
    std::vector<Bytes> out;
    for (size_t at = 0; at < file.size(); at += TS_PACKET_SIZE) {
      out.emplace_back(file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(std::min(at + TS_PACKET_SIZE, file.size())));
    }
    return out;
  }
  std::vector<Bytes> PacketsOn(int pid) const {
    std::vector<Bytes> out;
    for (const Bytes& p : Packets()) {
      if (PidOf(p) == pid) out.push_back(p);
    }
    return out;
  }

  fixtures::ScratchFile path;
  FrFileWriter writer;
  int ret = -1;
};

// Keeps a copy of every message in reading order; answers fail_with from the message numbered
// fail_at (0 the first) on.
struct Collector : public IFrTsHandler {
  int handle_message(FrTsMessage* message) override {
    if (fail_at >= 0 && static_cast<int>(messages.size()) >= fail_at) return fail_with;
    pids.push_back(message->channel->pid);
    messages.emplace_back(message->detach_copy());
    return 0;
  }
  std::vector<std::unique_ptr<FrTsMessage>> On(int pid) {
    std::vector<std::unique_ptr<FrTsMessage>> out;
    for (size_t i = 0; i < messages.size(); i++) {
      if (pids[i] == pid) out.push_back(std::move(messages[i]));
    }
    return out;
  }

  std::vector<int> pids;
  std::vector<std::unique_ptr<FrTsMessage>> messages;
  int fail_at = -1;
  int fail_with = 0;
};

// Reads the bytes in one decode call.
struct Read {
  explicit Read(const Bytes& bytes, int fail_at = -1, int fail_with = 0) : reader(bytes) {
    collector.fail_at = fail_at;
    collector.fail_with = fail_with;
    ret = bytes.empty() ? 0 : context.decode(&reader.stream, &collector);
    consumed = bytes.empty() ? 0 : reader.stream.offset();
  }
  Reader reader;
  FrTsContext context;
  Collector collector;
  int ret = -1;
  int consumed = 0;
};

}  // namespace tstest
