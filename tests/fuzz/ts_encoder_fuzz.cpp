// FLV audio and video tag bodies through the MPEG-TS encoder into memory, as a stream of tags
// meets it, in the records of tag_records.h. Kind bit 0: video; bit 1: the writes of this tag
// fail from the one numbered by bits 2-3 on; bits 4-7: tens of milliseconds since the previous
// tag. Whatever the tags and failures, the output is whole 188-byte packets, each on a PID that
// the last PMT before it lists, with continuity counters that skip only the packets that failed,
// clock references only on the video PID and never going back, and our reader reads all of it;
// without failures it reads one message per PES packet written.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_muxer.h"
#include "flowrelay/media/ts_packet.h"
#include "flowrelay/media/ts_test_util.h"
#include "peers/memory_file_writer.h"
#include "tag_records.h"

namespace {

constexpr int kVideoPid = 0x100;

int PidOf(const std::string& bytes, size_t at) {
  return (bytes[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(bytes[at + 2]);
}

struct Counter : public IFrTsHandler {
  int handle_message(FrTsMessage*) override {
    messages++;
    return 0;
  }
  int messages = 0;
};

// A packet that failed to go out: where in the output it would have been, and its PID.
struct Failure {
  size_t at;
  int pid;
};

void CheckStream(const std::string& ts, const std::vector<Failure>& failures) {
  if (!tstest::UndeclaredPesPids(ts).empty()) std::abort();

  std::map<int, int> next_counter;
  size_t failed = 0;
  int unit_starts = 0;
  int64_t last_pcr = -1;
  for (size_t at = 0; at < ts.size(); at += TS_PACKET_SIZE) {
    // A packet that failed took its counter with it.
    for (; failed < failures.size() && failures[failed].at <= at; failed++) {
      auto found = next_counter.find(failures[failed].pid);
      if (found != next_counter.end()) found->second = (found->second + 1) & 0x0F;
    }
    const int pid = PidOf(ts, at);
    const int64_t pcr = tstest::PcrOf(ts.substr(at, TS_PACKET_SIZE));
    if (pcr >= 0 && (pid != kVideoPid || pcr < last_pcr)) std::abort();
    if (pcr >= 0) last_pcr = pcr;
    // The tables start their counters at 0 each time they go out.
    if (pid == TS_PID_PAT || pid == 0x1001) continue;
    const int counter = ts[at + 3] & 0x0F;
    auto found = next_counter.find(pid);
    if (found != next_counter.end() && counter != found->second) std::abort();
    next_counter[pid] = (counter + 1) & 0x0F;
    if (ts[at + 1] & 0x40) unit_starts++;
  }

  std::vector<char> bytes(ts.begin(), ts.end());
  FrStream stream;
  FrTsContext reader;
  Counter counter;
  if (!bytes.empty()) {
    if (stream.attach(bytes.data(), static_cast<int>(bytes.size())) != 0) std::abort();
    if (reader.decode(&stream, &counter) != 0 || !stream.empty()) std::abort();
  }
  // A message cut by a failure is dropped by the reader when the next one starts.
  if (!failures.empty()) return;
  // Video without a PES length waits for the next start: the last one stays in its channel.
  int waiting = 0;
  for (auto& entry : reader.channels) waiting += entry.second->message != nullptr && !entry.second->message->is_empty();
  if (counter.messages + waiting != unit_starts) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileWriter out;
  int fail_from = -1;
  int writes = 0;
  std::vector<Failure> failures;
  out.fails = [&](const std::string& chunk) {
    if (fail_from < 0 || writes++ < fail_from) return false;
    if (chunk.size() != TS_PACKET_SIZE) std::abort();
    failures.push_back({out.bytes.size(), PidOf(chunk, 0)});
    return true;
  };
  FrTsEncoder encoder;
  if (encoder.attach_writer(&out) != 0) std::abort();

  int64_t ms = 0;
  ForEachTagRecord(data, size, [&](int kind, std::vector<char>& body) {
    ms += (kind >> 4) * 10;
    fail_from = kind & 2 ? (kind >> 2) & 3 : -1;
    writes = 0;
    char* p = body.empty() ? nullptr : body.data();
    const int n = static_cast<int>(body.size());
    if (p != nullptr) {
      if (kind & 1) {
        encoder.write_video_tag(ms, p, n);
      } else {
        encoder.write_audio_tag(ms, p, n);
      }
    }
    if (out.bytes.size() % TS_PACKET_SIZE != 0) std::abort();
  });
  for (size_t i = 0; i < out.bytes.size(); i += TS_PACKET_SIZE) {
    if (static_cast<uint8_t>(out.bytes[i]) != TS_SYNC_BYTE) std::abort();
  }
  CheckStream(out.bytes, failures);
  return 0;
}
