// Every packet decoder on the same arbitrary message body: none reads past it, and whatever one
// accepts encodes again into exactly its body size.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/packet.h"

namespace {

const std::vector<std::function<FrPacket*()>>& Decoders() {
  static const std::vector<std::function<FrPacket*()>> decoders = {
      [] { return new FrConnectAppPacket(); },
      [] { return new FrConnectAppResPacket(); },
      [] { return new FrCallPacket(); },
      [] { return new FrCreateStreamPacket(); },
      [] { return new FrCreateStreamResPacket(0, 0); },
      [] { return new FrCloseStreamPacket(); },
      [] { return new FrFMLEStartPacket(); },
      [] { return new FrFMLEStartResPacket(0); },
      [] { return new FrPublishPacket(); },
      [] { return new FrPausePacket(); },
      [] { return new FrPlayPacket(); },
      [] { return new FrOnMetaDataPacket(); },
      [] { return new FrSetChunkSizePacket(); },
      [] { return new FrAcknowledgementPacket(); },
      [] { return new FrUserControlPacket(); },
      [] { return new FrSetWindowAckSizePacket(); },
      [] { return new FrBandwidthPacket(); },
  };
  return decoders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  for (auto& make : Decoders()) {
    // An exact-size copy: a read past its end is an overrun that the address sanitizer reports.
    std::vector<char> body(data, data + size);
    FrStream s;
    if (s.attach(body.data(), static_cast<int>(body.size())) != 0) std::abort();
    std::unique_ptr<FrPacket> packet(make());
    const int ret = packet->decode(&s);
    if (s.offset() < 0 || s.offset() > static_cast<int>(size)) std::abort();
    if (ret != 0) continue;

    int encoded_size = -1;
    char* payload = nullptr;
    const int encoded = packet->encode_to_payload(&encoded_size, &payload);
    std::unique_ptr<char[]> hold(payload);
    // Only the close-stream and pause commands have no encoder.
    if (encoded == ERROR_PACKET_UNSUPPORTED) {
      if (packet->body_size() != 0 || payload != nullptr) std::abort();
      continue;
    }
    if (encoded != 0 || encoded_size != packet->body_size()) std::abort();
  }
  return 0;
}
