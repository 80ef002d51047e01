// The chunk reader over bytes from a peer, after the handshake: messages are reassembled,
// control messages acted on (their replies go to the in-memory transport) and every message
// decoded. The first byte picks the way of reading: bits 0-3 the most bytes per transport read
// (0 for no limit), bit 4 replies queued instead of sent, bit 5 the receive buffer grown to
// its limit, bit 6 the typed wait for a stream's creation instead of the plain loop.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "peers/memory_transport.h"

namespace {

constexpr int kMaxMessages = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  MemoryTransport io;
  io.Feed(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  io.MaxRead(options & 0x0F);

  FrProtocol protocol(&io);
  protocol.set_auto_reply((options & 0x10) == 0);
  if (options & 0x20) protocol.set_receive_buffer_size(262144);

  if (options & 0x40) {
    FrCommonMessage* msg = nullptr;
    FrCreateStreamResPacket* pkt = nullptr;
    if (protocol.expect_packet(&msg, &pkt) == 0) {
      if (msg == nullptr || pkt == nullptr) std::abort();
      delete msg;
      delete pkt;
    }
    return 0;
  }

  for (int i = 0; i < kMaxMessages; i++) {
    FrCommonMessage* msg = nullptr;
    if (protocol.recv_message(&msg) != 0) {
      if (msg != nullptr) std::abort();
      break;
    }
    if (msg == nullptr || msg->size != msg->header.payload_length || msg->size <= 0) std::abort();
    FrPacket* pkt = nullptr;
    char name[128];
    protocol.decode_message(msg, &pkt, name);
    delete pkt;
    delete msg;
  }
  protocol.flush_queued_replies();
  return 0;
}
