#pragma once

// Helpers of the MPEG-TS tests: byte vectors from hex, two-pass packet encoding as the writer
// does it, and packet-by-packet reading as the context does it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_packet.h"
#include "flowrelay/media/ts_pes.h"
#include "flowrelay/media/ts_psi.h"

namespace tstest {

using fixtures::Bytes;
using fixtures::Join;

// "47 40 00 10": pairs of hex digits, spaces ignored.
inline Bytes Hex(const std::string& text) { return fixtures::FromHex(text); }

inline bool HasRecord(const FrLogRecorder& log, const std::string& level, const std::string& text) {
  for (const std::string& t : log.Texts(level)) {
    if (t == text) return true;
  }
  return false;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// A stream over a copy of the bytes, kept alive with it.
struct Reader {
  explicit Reader(const Bytes& bytes) : data(bytes.begin(), bytes.end()) {
    if (!data.empty()) stream.attach(data.data(), static_cast<int>(data.size()));
  }
  std::vector<char> data;
  FrStream stream;
};

struct Encoded {
  int ret = -1;
  int size = 0;   // the header bytes the packet object wrote
  Bytes packet;   // 188 bytes, 0xFF after the header bytes unless the caller adds any
};

// Sizes the packet, pre-fills 188 bytes with 0xFF and encodes into exactly the sized bytes.
inline Encoded EncodePacket(FrTsPacket* packet) {
  Encoded out;
  out.size = packet->encoded_size();
  std::vector<char> buffer(TS_PACKET_SIZE, static_cast<char>(0xFF));
  FrStream stream;
  if (out.size <= 0 || out.size > TS_PACKET_SIZE || stream.attach(buffer.data(), out.size) != 0) return out;
  out.ret = packet->encode(&stream);
  if (out.ret == 0 && stream.offset() != out.size) out.ret = -2;
  out.packet.assign(buffer.begin(), buffer.end());
  return out;
}

// The PES packets of one message as the writer cuts them: a first packet with the PES header,
// continuation packets, stuffing in the adaptation field of a short last packet. Without
// announce_length the header leaves the length out, as video usually does.
inline std::vector<Bytes> PesPackets(FrTsContext* context, int pid, int stream_id, uint8_t* counter,
                                     const Bytes& payload, int64_t pcr, int64_t dts, int64_t pts,
                                     bool announce_length = true) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < payload.size()) {
    std::unique_ptr<FrTsPacket> packet(
        at == 0 ? FrTsPacket::make_pes_first_packet(context, static_cast<int16_t>(pid), stream_id, (*counter)++, 0,
                                                    pcr, dts, pts, static_cast<int>(payload.size()))
                : FrTsPacket::make_pes_continuation_packet(context, static_cast<int16_t>(pid), stream_id,
                                                           (*counter)++));
    if (at == 0 && !announce_length) static_cast<FrTsPayloadPES*>(packet->payload)->PES_packet_length = 0;
    int n = packet->encoded_size();
    int left = std::min<int>(static_cast<int>(payload.size() - at), TS_PACKET_SIZE - n);
    int stuffing = TS_PACKET_SIZE - n - left;
    if (stuffing > 0) {
      packet->add_stuffing(stuffing);
      n = packet->encoded_size();
      left = std::min<int>(static_cast<int>(payload.size() - at), TS_PACKET_SIZE - n);
    }
    Encoded encoded = EncodePacket(packet.get());
    if (encoded.ret != 0) std::abort();
    std::copy(payload.begin() + at, payload.begin() + at + left, encoded.packet.begin() + n);
    at += left;
    out.push_back(encoded.packet);
  }
  return out;
}

struct Decoded {
  int ret = 0;
  int passes = 0;
  int consumed = 0;
  std::unique_ptr<FrTsPacket> last;                 // the packet object of the last pass
  std::vector<std::unique_ptr<FrTsMessage>> messages;
};

// Reads one packet as the context does: new packet objects until its bytes are used up, since a
// payload that completes a message rewinds for the packet to be read again.
inline Decoded DecodePacket(FrTsContext* context, const Bytes& bytes) {
  Decoded out;
  Reader reader(bytes);
  while (!reader.stream.empty() && out.passes < 4) {
    out.passes++;
    out.last.reset(new FrTsPacket(context));
    FrTsMessage* message = nullptr;
    out.ret = out.last->decode(&reader.stream, &message);
    if (message != nullptr) out.messages.emplace_back(message);
    if (out.ret != 0) break;
  }
  out.consumed = reader.stream.offset();
  return out;
}

// The PCR base (90 kHz) in the adaptation field of the 188-byte packet at the front of the
// bytes, -1 when it carries none.
template <class Packet>
int64_t PcrOf(const Packet& packet) {
  auto at = [&](size_t i) { return static_cast<int64_t>(static_cast<uint8_t>(packet[i])); };
  if ((at(3) & 0x20) == 0 || at(4) == 0 || (at(5) & 0x10) == 0) return -1;
  return at(6) << 25 | at(7) << 17 | at(8) << 9 | at(9) << 1 | at(10) >> 7;
}

// The PID of every packet of a written stream that carries elementary-stream bytes on a PID that
// the last PMT before it does not list; tables are read with the stream's own PAT.
template <class Stream>
std::vector<int> UndeclaredPesPids(const Stream& stream) {
  std::vector<int> undeclared;
  std::vector<int> declared;
  FrTsContext tables;
  for (size_t at = 0; at + TS_PACKET_SIZE <= stream.size(); at += TS_PACKET_SIZE) {
    const Bytes packet(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + TS_PACKET_SIZE));
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    FrTsChannel* channel = tables.channel_of(pid);
    if (pid == TS_PID_PAT || (channel != nullptr && channel->pid_use == TS_PID_USE_PMT)) {
      Decoded table = DecodePacket(&tables, packet);
      if (auto* pmt = dynamic_cast<FrTsPayloadPMT*>(table.last->payload)) {
        declared.clear();
        for (FrTsPayloadPMTESInfo* es : pmt->streams) declared.push_back(es->elementary_PID);
      }
    } else if (std::find(declared.begin(), declared.end(), pid) == declared.end()) {
      undeclared.push_back(pid);
    }
  }
  return undeclared;
}

inline Bytes Payload(FrTsMessage* message) {
  const char* p = message->payload->data_ptr();
  return p == nullptr ? Bytes() : Bytes(p, p + message->payload->byte_count());
}

}  // namespace tstest
