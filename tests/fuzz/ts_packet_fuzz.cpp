// MPEG-TS packet decoder on arbitrary bytes, 188 at a time as a reader feeds it: the cursor stays
// inside the packet, messages hold only bytes that were in it, and whatever was decoded sizes and
// encodes without writing past its size.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_packet.h"

namespace {

void Reencode(FrTsPacket* packet) {
  const int size = packet->encoded_size();
  if (size <= 0 || size > TS_PACKET_SIZE) return;
  // An exact-size buffer: a write past the sized bytes is an overrun the address sanitizer reports.
  std::vector<char> out(static_cast<size_t>(size));
  FrStream stream;
  if (stream.attach(out.data(), size) != 0) std::abort();
  if (packet->encode(&stream) == 0 && stream.offset() != size) std::abort();
  if (stream.offset() < 0 || stream.offset() > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrTsContext context;
  for (size_t at = 0; at < size; at += TS_PACKET_SIZE) {
    // An exact-size copy of one packet, the last one possibly cut short.
    const size_t length = size - at < static_cast<size_t>(TS_PACKET_SIZE) ? size - at : TS_PACKET_SIZE;
    std::vector<char> bytes(data + at, data + at + length);
    FrStream stream;
    if (stream.attach(bytes.data(), static_cast<int>(length)) != 0) std::abort();

    // A payload that completes a message rewinds once for the packet to be read again.
    for (int pass = 0; pass < 3 && !stream.empty(); pass++) {
      std::unique_ptr<FrTsPacket> packet(new FrTsPacket(&context));
      FrTsMessage* message = nullptr;
      const int ret = packet->decode(&stream, &message);
      if (stream.offset() < 0 || stream.offset() > static_cast<int>(length)) std::abort();
      if (message != nullptr) {
        std::unique_ptr<FrTsMessage> owned(message);
        if (message->payload->byte_count() < 0) std::abort();
        if (message->PES_packet_length > 0 && message->payload->byte_count() > message->PES_packet_length) std::abort();
      }
      if (ret != 0) break;
      Reencode(packet.get());
    }
  }
  return 0;
}
