// MPEG-TS stream reading on arbitrary bytes: one decode call over the whole input ends, and hands
// out exactly the messages, and the same result, that a packet-by-packet read does; messages
// hold no more than their PES packet announced.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_packet.h"

namespace {

struct Kept {
  int pid;
  int64_t pts, dts;
  std::string bytes;
  bool operator==(const Kept& o) const { return pid == o.pid && pts == o.pts && dts == o.dts && bytes == o.bytes; }
};

// Refuses every message whose first byte is 0xEE, so that the refusal path runs too.
struct Handler : public IFrTsHandler {
  int handle_message(FrTsMessage* message) override {
    const int count = message->payload->byte_count();
    if (count < 0) std::abort();
    if (message->PES_packet_length > 0 && count > message->PES_packet_length) std::abort();
    const char* p = message->payload->data_ptr();
    if (count > 0 && static_cast<uint8_t>(p[0]) == 0xEE) return 77;
    kept.push_back({message->channel->pid, message->pts, message->dts, std::string(p ? p : "", count)});
    return 0;
  }
  std::vector<Kept> kept;
};

int Decode(FrTsContext* context, const uint8_t* data, size_t size, Handler* handler) {
  // An exact-size copy: a read past the input is an overrun the address sanitizer reports.
  std::vector<char> bytes(data, data + size);
  FrStream stream;
  if (stream.attach(bytes.data(), static_cast<int>(size)) != 0) std::abort();
  const int ret = context->decode(&stream, handler);
  if (stream.offset() < 0 || stream.offset() > static_cast<int>(size)) std::abort();
  if (ret == 0 && !stream.empty()) std::abort();
  return ret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FrTsContext whole_context;
  Handler whole;
  const int whole_ret = Decode(&whole_context, data, size, &whole);

  FrTsContext packet_context;
  Handler packets;
  int packets_ret = 0;
  for (size_t at = 0; at < size && packets_ret == 0; at += TS_PACKET_SIZE) {
    const size_t length = size - at < static_cast<size_t>(TS_PACKET_SIZE) ? size - at : TS_PACKET_SIZE;
    packets_ret = Decode(&packet_context, data + at, length, &packets);
  }
  if (whole_ret != packets_ret || !(whole.kept == packets.kept)) std::abort();
  if (whole_context.is_audio_only() != packet_context.is_audio_only()) std::abort();
  return 0;
}
