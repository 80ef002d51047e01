// The server role over a client's bytes from the in-memory transport: "connect", the client's
// identification, the start of what it asked for, then the messages of a publisher with its
// "FCUnpublish" answered. The first byte picks the way of reading: bits 0-3 the most bytes per
// transport read (0 for no limit), bit 4 the handshake first (C0 C1 and C2 open the input).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/request.h"
#include "flowrelay/rtmp/rtmp_server.h"
#include "peers/memory_transport.h"

namespace {

constexpr int kStreamId = 1;
constexpr int kMaxMessages = 256;

int start(FrRtmpServer* server, FrClientType type) {
  switch (type) {
    case FrClientPlay:
      return server->start_play(kStreamId);
    case FrClientFmlePublish:
      return server->start_fmle_publish(kStreamId);
    case FrClientHaivisionPublish:
      return server->start_haivision_publish(kStreamId);
    case FrClientFlashPublish:
      return server->start_flash_publish(kStreamId);
    default:
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  MemoryTransport io;
  io.Feed(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  io.MaxRead(options & 0x0F);

  FrRtmpServer server(&io);
  if ((options & 0x10) && server.handshake() != 0) return 0;
  FrRequest req;
  if (server.connect_app(&req) != 0) return 0;
  if (server.respond_connect_app(&req, "127.0.0.1") != 0 || server.send_bw_done() != 0) return 0;

  FrClientType type = FrClientUnknown;
  std::string stream;
  double duration = 0;
  if (server.identify_client(kStreamId, type, stream, duration) != 0) return 0;
  if (start(&server, type) != 0 || type == FrClientPlay) return 0;

  for (int i = 0; i < kMaxMessages; i++) {
    FrCommonMessage* msg = nullptr;
    if (server.recv_message(&msg) != 0) break;
    FrAutoFree(FrCommonMessage, msg);
    if (!msg->header.is_type_amf0_command() && !msg->header.is_type_amf3_command()) continue;
    FrPacket* pkt = nullptr;
    if (server.decode_message(msg, &pkt) != 0) continue;
    FrAutoFree(FrPacket, pkt);
    FrFMLEStartPacket* unpublish = dynamic_cast<FrFMLEStartPacket*>(pkt);
    if (unpublish && unpublish->command_name == "FCUnpublish" &&
        server.fmle_unpublish(kStreamId, unpublish->transaction_id) != 0) {
      break;
    }
  }
  return 0;
}
