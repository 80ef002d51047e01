/*
 * Cuts outgoing RTMP messages into chunks and rebuilds incoming ones from chunks that may be
 * interleaved across chunk streams. recv_message takes one chunk at a time until a message is
 * complete, then lets hook_received_message apply protocol control before the caller gets it.
 * Sends collect headers and payload slices in out_iovs and header_cache, which all sends of the
 * connection share, and write them in bounded batches. Sent packets pass through hook_sent_packet,
 * which switches the outgoing chunk size and records requests; decode_command needs those records
 * to tell which packet a response is.
 */
#include "flowrelay/rtmp/chunk_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/fast_buffer.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp/transport.h"

namespace {

// Chunk streams below this id are kept in an array; the others in a map.
constexpr int kCachedChunkStreams = 16;
// A chunk takes at least two entries, one for its header and one for payload, so one write carries
// at most 128 chunks. With 128-byte chunks this limit is reached at about 16 KB, well before
// kMaxGatherBytes.
constexpr int kOutIovs = 256;
// The 128 headers that the iovecs allow need at most 128 * 16 = 2048 bytes, so the iovecs run out
// before this cache does. Keep that in mind when raising kOutIovs.
constexpr int kHeaderCacheSize = 4096;
// The chunk-header writers need room for the largest header, a type 0 with extended timestamp.
constexpr int kMaxChunkHeaderSize = 16;
// The most one gather-write carries: the send time-out bounds each write, which must not ask a
// slow link for more than it moves in that time.
constexpr int kMaxGatherBytes = 65536;

// Bytes of the message header of each header type.
const int kMessageHeaderSizes[] = {11, 7, 3, 0};

// Sizes a peer's set chunk size should lie between.
constexpr int kMinChunkSize = 128;
// A peer that goes above this gets a warning but is obeyed, since read_message_payload takes large
// chunks in pieces. The lower bound is enforced.
constexpr int kMaxChunkSize = 65536;

// Acknowledgement sequence numbers restart before they wrap.
constexpr uint32_t kMaxSequenceNumber = 0xf0000000;

// Includes the terminating zero. A buffer passed as command_name_out must hold this many bytes.
constexpr int kCommandNameSize = 128;

// The largest payload length that a chunk header's 24-bit field carries.
constexpr int kMaxPayloadLength = 0xFFFFFF;

// What the unfinished messages of one connection may hold: the largest message a header can
// announce, and as much again for the messages interleaved with it.
constexpr int64_t kMaxUnfinishedBytes = 2 * (static_cast<int64_t>(kMaxPayloadLength) + 1);

// User control events the protocol acts on.
constexpr int16_t kEventSetBufferLength = 3;
constexpr int16_t kEventPingRequest = 6;
constexpr int16_t kEventPingResponse = 7;

// The message stream id is the one little-endian field of the chunk header; the others are read
// with fr_get_be. The bytes 01 00 00 00 give 1. Going through uint8_t keeps a byte of 0x80 or more
// from being sign-extended into the higher ones.
uint32_t read_le32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 | static_cast<uint8_t>(p[0]);
}

// A longer payload would go out under a cut length, which the peer reads as another message.
int refuse_oversized_payload(int size) {
  if (size <= kMaxPayloadLength) return 0;
  int ret = ERROR_CONTROL_ENCODE;
  fr_error("message payload too large for a chunk header, size=%d. ret=%d", size, ret);
  return ret;
}

// The AMF3 command carries one byte before its AMF0 body.
void rewind_command(FrMessageHeader& header, FrStream* stream) {
  // Packet decoders read the command name themselves, so the stream goes back to its start after
  // the name has been peeked at to choose the packet type.
  stream->advance(-stream->offset());
  if (header.is_type_amf3_command() && stream->require(1)) stream->advance(1);
}

}  // namespace

FrChunkStream::FrChunkStream(int cid)
    : cid(cid), extended_timestamp(false), msg(nullptr), msg_count(0), payload_capacity(0) {}

// A message is still held here when the connection ends between two of its chunks.
FrChunkStream::~FrChunkStream() { delete msg; }

FrProtocol::FrProtocol(IFrProtocolReaderWriter* io)
    : io(io), chunk_stream_cache(nullptr), read_buffer(new FrFastBuffer()), in_chunk_size(kMinChunkSize),
      unfinished_bytes(0), in_buffer_ms(0), log_settings_pending(true), auto_reply(true), out_iovs(nullptr),
      nb_out_iovs(kOutIovs), header_cache(nullptr), out_chunk_size(kMinChunkSize) {
  // Allocated with malloc and so released with free in the destructor, unlike the arrays below.
  out_iovs = static_cast<iovec*>(std::malloc(sizeof(iovec) * nb_out_iovs));
  fr_assert(out_iovs);
  // gather_chunks asks for two free entries before each chunk; with fewer in total, even an empty
  // batch would have no room.
  fr_assert(nb_out_iovs >= 2);

  chunk_stream_cache = new FrChunkStream*[kCachedChunkStreams];
  for (int cid = 0; cid < kCachedChunkStreams; cid++) {
    FrChunkStream* cs = new FrChunkStream(cid);
    cs->header.preferred_chunk_id = cid;
    chunk_stream_cache[cid] = cs;
  }
  header_cache = new char[kHeaderCacheSize];
}

// Replies still queued are dropped unsent. The transport io is not deleted: it belongs to whoever
// passed it in.
FrProtocol::~FrProtocol() {
  for (auto& entry : chunk_stream_map) delete entry.second;
  chunk_stream_map.clear();
  for (FrPacket* packet : queued_replies) delete packet;
  queued_replies.clear();
  delete read_buffer;
  std::free(out_iovs);
  for (int cid = 0; cid < kCachedChunkStreams; cid++) delete chunk_stream_cache[cid];
  delete[] chunk_stream_cache;
  delete[] header_cache;
}

// While disabled, acknowledgements and ping responses raised by receiving are queued, and go out
// after the next successful send or an explicit flush_queued_replies.
void FrProtocol::set_auto_reply(bool enabled) { auto_reply = enabled; }

int FrProtocol::flush_queued_replies() {
  while (!queued_replies.empty()) {
    FrPacket* packet = queued_replies.front();
    // Taken off the queue before sending, because encode_and_send_packet frees the packet even
    // when it fails. After an error the remaining replies stay queued.
    queued_replies.pop_front();
    int ret = encode_and_send_packet(packet, 0);
    if (ret != 0) return ret;
  }
  return 0;
}

void FrProtocol::set_merged_read(bool enabled, IMergeReadHandler* handler) {
  read_buffer->set_merged_read(enabled, handler);
}

void FrProtocol::set_receive_buffer_size(int size) { read_buffer->set_capacity(size); }

void FrProtocol::set_recv_timeout(int64_t timeout_us) { io->set_recv_timeout(timeout_us); }

int64_t FrProtocol::get_recv_timeout() { return io->get_recv_timeout(); }

void FrProtocol::set_send_timeout(int64_t timeout_us) { io->set_send_timeout(timeout_us); }

int64_t FrProtocol::get_send_timeout() { return io->get_send_timeout(); }

int64_t FrProtocol::get_recv_bytes() { return io->get_recv_bytes(); }

int64_t FrProtocol::get_send_bytes() { return io->get_send_bytes(); }

// On success the caller owns the message. Protocol control messages are returned too, after they
// have taken effect here, so callers see them as well and can ignore them.
int FrProtocol::recv_message(FrCommonMessage** pmsg) {
  *pmsg = nullptr;
  for (;;) {
    FrCommonMessage* msg = nullptr;
    int ret = recv_interlaced_message(&msg);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) fr_error("recv interlaced message failed. ret=%d", ret);
      delete msg;
      return ret;
    }
    // A chunk was consumed but its message still lacks payload, or belongs to a stream whose
    // message goes on later.
    if (msg == nullptr) continue;

    if (msg->size <= 0 || msg->header.payload_length <= 0) {
      fr_trace("ignore empty message(type=%d, size=%d, time=%lld, sid=%d).", msg->header.type_id,
               msg->header.payload_length, static_cast<long long>(msg->header.time_value), msg->header.msg_stream_id);
      delete msg;
      continue;
    }

    ret = hook_received_message(msg);
    if (ret != 0) {
      fr_error("hook the received msg failed. ret=%d", ret);
      delete msg;
      return ret;
    }
    *pmsg = msg;
    return 0;
  }
}

// Looks at the read buffer alone: true means that a receive can begin on bytes already taken from
// the transport.
bool FrProtocol::has_unread_input() { return read_buffer->unread_size() > 0; }

// Consumes exactly one chunk on success and leaves *pmsg untouched unless that chunk completed a
// message. The chunk stream object carries the header fields and the partial message from one call
// to the next, which is what allows chunks of different streams to alternate.
int FrProtocol::recv_interlaced_message(FrCommonMessage** pmsg) {
  char fmt = 0;
  int cid = 0;
  int ret = read_basic_header(&fmt, &cid);
  if (ret != 0) {
    if (!fr_is_connection_closed_error(ret)) fr_error("read basic header failed. ret=%d", ret);
    return ret;
  }
  fr_assert(cid >= 0);

  FrChunkStream* chunk = nullptr;
  if (cid < kCachedChunkStreams) {
    chunk = chunk_stream_cache[cid];
  } else {
    auto found = chunk_stream_map.find(cid);
    if (found != chunk_stream_map.end()) {
      chunk = found->second;
    } else {
      // Created on the first chunk with this id and kept until the protocol object is destroyed,
      // since later headers may inherit its fields.
      chunk = new FrChunkStream(cid);
      chunk->header.preferred_chunk_id = cid;
      chunk_stream_map[cid] = chunk;
    }
  }

  ret = read_message_header(chunk, fmt);
  if (ret != 0) {
    if (!fr_is_connection_closed_error(ret)) fr_error("read message header failed. ret=%d", ret);
    return ret;
  }

  FrCommonMessage* msg = nullptr;
  ret = read_message_payload(chunk, &msg);
  if (ret != 0) {
    if (!fr_is_connection_closed_error(ret)) fr_error("read message payload failed. ret=%d", ret);
    return ret;
  }
  if (msg) *pmsg = msg;
  return 0;
}

// The low six bits of the first byte hold ids 2 to 63 directly. The values 0 and 1 are escapes for
// one or two more bytes, giving 64 to 319 and 64 to 65599. For example 0xC3 is header type 3 on id
// 3, and 0x40 followed by 10 is type 1 on id 64 + 10 = 74.
int FrProtocol::read_basic_header(char* fmt, int* cid) {
  int ret = read_buffer->fill_at_least(io, 1);
  if (ret != 0) {
    if (!fr_is_connection_closed_error(ret)) {
      fr_error("read 1bytes basic header failed. required_size=%d, ret=%d", 1, ret);
    }
    return ret;
  }

  const uint8_t first = static_cast<uint8_t>(read_buffer->take_byte());
  *fmt = static_cast<char>((first >> 6) & 0x03);
  *cid = first & 0x3f;
  if (*cid > 1) return 0;

  if (*cid == 0) {
    ret = read_buffer->fill_at_least(io, 1);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) {
        fr_error("read 2bytes basic header failed. required_size=%d, ret=%d", 1, ret);
      }
      return ret;
    }
    *cid = 64 + static_cast<uint8_t>(read_buffer->take_byte());
    return 0;
  }

  // Both bytes are awaited before either is taken. The low byte comes first: 1 then 2 give 64 + 1
  // + 2 * 256 = 577.
  ret = read_buffer->fill_at_least(io, 2);
  if (ret != 0) {
    if (!fr_is_connection_closed_error(ret)) {
      fr_error("read 3bytes basic header failed. required_size=%d, ret=%d", 2, ret);
    }
    return ret;
  }
  *cid = 64 + static_cast<uint8_t>(read_buffer->take_byte());
  *cid += static_cast<uint8_t>(read_buffer->take_byte()) * 256;
  return 0;
}

// Header types 1 to 3 leave out fields, which then keep the value they had in chunk->header. The
// method therefore updates that stored header in place and copies it to the message at the end.
int FrProtocol::read_message_header(FrChunkStream* chunk, char fmt) {
  int ret = 0;
  // Must be taken before chunk->msg is allocated below, after which a first chunk can no longer be
  // told from a continuation.
  const bool is_first_chunk_of_msg = chunk->msg == nullptr;

  // A fresh stream has no earlier header to inherit from, so it has to open with a full type 0
  // header.
  if (chunk->msg_count == 0 && fmt != 0) {
    // Older clients open the protocol-control stream with a type 1 header.
    if (chunk->cid == 2 && fmt == 1) {
      fr_warn("accept cid=2, fmt=1 to make older clients happy.");
    } else {
      ret = ERROR_CHUNK_FMT;
      fr_error("chunk stream is fresh, fmt must be %d, actual is %d. cid=%d, ret=%d", 0, fmt, chunk->cid, ret);
      return ret;
    }
  }

  // A type 0 header starts a new message, which cannot happen while the previous one on this
  // stream still lacks payload.
  if (chunk->msg && fmt == 0) {
    ret = ERROR_CHUNK_FMT;
    fr_error("chunk stream exists, fmt must not be %d, actual is %d. ret=%d", 0, fmt, ret);
    return ret;
  }

  if (chunk->msg == nullptr) chunk->msg = new FrCommonMessage();

  int mh_size = kMessageHeaderSizes[static_cast<int>(fmt)];
  if (mh_size > 0) {
    ret = read_buffer->fill_at_least(io, mh_size);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) fr_error("read %dbytes message header failed. ret=%d", mh_size, ret);
      return ret;
    }
  }

  FrMessageHeader& header = chunk->header;
  if (fmt <= 2) {
    const char* p = read_buffer->take_bytes(mh_size);
    header.time_delta = static_cast<int>(fr_get_be(p, 3));
    p += 3;
    // The value 0xffffff in the 24-bit field announces a four-byte timestamp after the header. The
    // flag is kept in the chunk stream because type 3 headers have no field of their own to
    // announce it.
    chunk->extended_timestamp = header.time_delta >= 0xffffff;
    if (!chunk->extended_timestamp) {
      // Type 0 carries an absolute time, types 1 and 2 a difference. The field is kept as
      // time_delta either way, so a type 3 header that opens the next message adds it again: type
      // 0 at 1000, then type 1 with 40 gives 1040, then type 3 gives 1080.
      if (fmt == 0) {
        header.time_value = header.time_delta;
      } else {
        header.time_value += header.time_delta;
      }
    }

    if (fmt <= 1) {
      const int payload_length = static_cast<int>(fr_get_be(p, 3));
      p += 3;
      // The bytes still to read are worked out from the stored length, so it must stay the same
      // until the message is complete.
      if (!is_first_chunk_of_msg && header.payload_length != payload_length) {
        ret = ERROR_MESSAGE_LENGTH_CHANGED;
        fr_error("msg exists in chunk cache, size=%d cannot change to %d, ret=%d", header.payload_length,
                 payload_length, ret);
        return ret;
      }
      header.payload_length = payload_length;
      header.type_id = static_cast<int8_t>(*p++);

      // The stream id is present in type 0 alone; the other types stay on the id seen last.
      if (fmt == 0) header.msg_stream_id = static_cast<int>(read_le32(p));
    }
  } else if (is_first_chunk_of_msg && !chunk->extended_timestamp) {
    // A type 3 header opening a message repeats the last delta.
    header.time_value += header.time_delta;
  }

  if (chunk->extended_timestamp) {
    mh_size += 4;
    ret = read_buffer->fill_at_least(io, 4);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) {
        fr_error("read %dbytes message header failed. required_size=%d, ret=%d", mh_size, 4, ret);
      }
      return ret;
    }

    const uint32_t timestamp = static_cast<uint32_t>(fr_get_be(read_buffer->take_bytes(4), 4)) & 0x7fffffff;
    const uint32_t chunk_timestamp = static_cast<uint32_t>(header.time_value);
    // Some peers send no extended timestamp after the type 3 headers of a message: four bytes
    // that do not repeat its timestamp are payload.
    if (!is_first_chunk_of_msg && chunk_timestamp > 0 && chunk_timestamp != timestamp) {
      mh_size -= 4;
      read_buffer->skip_bytes(-4);
    } else {
      header.time_value = timestamp;
    }
  }

  // Times are kept to 31 bits: one millisecond past 0x7fffffff becomes 0.
  header.time_value &= 0x7fffffff;
  fr_assert(chunk->header.payload_length >= 0);

  // The message gets its own copy, so later headers on this chunk stream leave a finished message
  // alone. msg_count goes up with each chunk header, not with each message; it is used to tell a
  // fresh stream from a used one.
  chunk->msg->header = header;
  chunk->msg_count++;
  return 0;
}

// Reads the payload of one chunk and sets *pmsg when that completes the message. Ownership then
// passes from the chunk stream to the caller, and chunk->msg becomes null so that the next header
// opens a new message.
int FrProtocol::read_message_payload(FrChunkStream* chunk, FrCommonMessage** pmsg) {
  FrMessageHeader& header = chunk->header;
  if (header.payload_length <= 0) {
    fr_trace("get an empty RTMP message(type=%d, size=%d, time=%lld, sid=%d)", header.type_id, header.payload_length,
             static_cast<long long>(header.time_value), header.msg_stream_id);
    *pmsg = chunk->msg;
    chunk->msg = nullptr;
    return 0;
  }
  fr_assert(chunk->header.payload_length > 0);

  FrCommonMessage* msg = chunk->msg;
  // The last chunk is shorter: a 300-byte message with 128-byte chunks arrives as 128, 128 and 44.
  int left = std::min(header.payload_length - msg->size, in_chunk_size);
  // A chunk may be larger than the read buffer: it is taken in pieces that the buffer can hold.
  while (left > 0) {
    const int piece = std::min(left, FR_FAST_BUFFER_INITIAL_SIZE);
    int ret = read_buffer->fill_at_least(io, piece);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) fr_error("read payload failed. required_size=%d, ret=%d", piece, ret);
      return ret;
    }
    // The wait was for one piece, but more may already be buffered; all of it that belongs to this
    // chunk is taken at once.
    const int n = std::min(left, read_buffer->unread_size());
    // Space is reserved for bytes that have arrived, not for the announced length, so a header
    // alone cannot claim a large buffer.
    if ((ret = reserve_payload(chunk, msg->size + n)) != 0) return ret;
    std::memcpy(msg->payload + msg->size, read_buffer->take_bytes(n), n);
    msg->size += n;
    left -= n;
  }

  if (msg->size == header.payload_length) {
    // The finished message is no longer held by the chunk stream, so its capacity leaves the
    // connection's account. Without this the limit in reserve_payload would fill up with messages
    // already delivered.
    unfinished_bytes -= chunk->payload_capacity;
    chunk->payload_capacity = 0;
    *pmsg = msg;
    chunk->msg = nullptr;
  }
  return 0;
}

// Makes room for needed bytes and keeps unfinished_bytes equal to the sum of the capacities of all
// chunk streams. For a 5000-byte message arriving 128 bytes at a time the capacity goes 128, 512,
// 2048 and then 5000, the cap at the announced length replacing 8192. Needed does not exceed that
// length, so the cap still leaves enough room.
int FrProtocol::reserve_payload(FrChunkStream* chunk, int needed) {
  if (needed <= chunk->payload_capacity) return 0;
  // Growing fourfold keeps the copies of a message that arrives chunk by chunk to a third of its
  // length, and what it holds to four times what arrived.
  const int capacity = std::min(chunk->header.payload_length, std::max(needed, 4 * chunk->payload_capacity));
  // The new capacity replaces the old one in the sum. The limit covers all chunk streams of the
  // connection together and is tested before anything is allocated.
  const int64_t held = unfinished_bytes - chunk->payload_capacity + capacity;
  int ret = ERROR_READ_BUFFER_OVERFLOW;
  if (held > kMaxUnfinishedBytes) {
    fr_error("grow unfinished message failed. cid=%d, size=%d, held=%lld, max=%lld, ret=%d", chunk->cid, capacity,
             static_cast<long long>(held), static_cast<long long>(kMaxUnfinishedBytes), ret);
    return ret;
  }
  try {
    chunk->msg->grow_payload(capacity);
  } catch (const std::bad_alloc&) {
    fr_error("alloc payload failed. size=%d, ret=%d", capacity, ret);
    return ret;
  }
  // Recorded after the growth succeeded, so a failed allocation leaves the account as it was.
  unfinished_bytes = held;
  chunk->payload_capacity = capacity;
  return 0;
}

// Runs for each non-empty message before the caller sees it. The acknowledgement check comes
// first, because bytes of every message type count towards it. Only the control types that change
// state here are decoded; others pass with their payload unread.
int FrProtocol::hook_received_message(FrCommonMessage* msg) {
  fr_assert(msg != 0);
  int ret = send_acknowledgement_if_due();
  if (ret != 0) return ret;

  FrPacket* packet = nullptr;
  switch (msg->header.type_id) {
    case FR_MSG_SET_CHUNK_SIZE:
    case FR_MSG_USER_CONTROL:
    case FR_MSG_WINDOW_ACK_SIZE:
      ret = decode_message(msg, &packet, nullptr);
      if (ret != 0) {
        fr_error("decode packet from message payload failed. ret=%d", ret);
        return ret;
      }
      break;
    case FR_MSG_AUDIO:
    case FR_MSG_VIDEO:
      log_settings_once();
      return 0;
    default:
      return 0;
  }
  // Frees the packet on each return below. The failure return above comes earlier because
  // decode_message has already deleted the packet by then.
  FrAutoFree(FrPacket, packet);
  fr_assert(packet);

  if (FrSetChunkSizePacket* pkt = dynamic_cast<FrSetChunkSizePacket*>(packet)) {
    if (pkt->chunk_size < kMinChunkSize || pkt->chunk_size > kMaxChunkSize) {
      fr_warn("accept chunk=%d, should in [%d, %d], please see #160", pkt->chunk_size, kMinChunkSize, kMaxChunkSize);
    }
    // A size of zero or less would make each chunk carry no payload, and messages would stop
    // completing.
    if (pkt->chunk_size < kMinChunkSize) {
      ret = ERROR_CHUNK_SIZE_TOO_SMALL;
      fr_error("chunk size should be %d+, value=%d. ret=%d", kMinChunkSize, pkt->chunk_size, ret);
      return ret;
    }
    // Takes effect with the next chunk, including the remaining chunks of messages that are
    // unfinished on other chunk streams.
    in_chunk_size = pkt->chunk_size;
  } else if (FrUserControlPacket* pkt = dynamic_cast<FrUserControlPacket*>(packet)) {
    if (pkt->event_type == kEventSetBufferLength) in_buffer_ms = pkt->buffer_length_ms;
    if (pkt->event_type == kEventPingRequest) return send_ping_response(pkt->event_data);
  } else if (FrSetWindowAckSizePacket* pkt = dynamic_cast<FrSetWindowAckSizePacket*>(packet)) {
    if (pkt->ack_window_size > 0) {
      in_ack_window.window = static_cast<uint32_t>(pkt->ack_window_size);
    } else {
      fr_warn("ignored. set ack window size is %d", pkt->ack_window_size);
    }
  }
  return 0;
}

// Replies once half the window has arrived, so that the peer hears before its window is used up: a
// window of 2,500,000 leads to an acknowledgement after each 1,250,000 bytes or more. A window of
// 0 means the peer has set none.
int FrProtocol::send_acknowledgement_if_due() {
  if (in_ack_window.window == 0) return 0;

  const uint32_t delta = static_cast<uint32_t>(io->get_recv_bytes() - in_ack_window.acked_bytes);
  if (delta < in_ack_window.window / 2) return 0;
  in_ack_window.acked_bytes = io->get_recv_bytes();

  // The number sent is a running sum of the deltas. Near the top it restarts from the current
  // delta: 0xeffff000 + 0x2000 is above the maximum, so 0x2000 is sent.
  uint32_t sequence_number = in_ack_window.sequence_number + delta;
  if (sequence_number > kMaxSequenceNumber) sequence_number = delta;
  in_ack_window.sequence_number = sequence_number;

  FrAcknowledgementPacket* pkt = new FrAcknowledgementPacket();
  pkt->sequence_number = static_cast<int32_t>(sequence_number);
  return send_or_queue_reply(pkt, "send acknowledgement failed. ret=%d");
}

int FrProtocol::send_ping_response(int timestamp) {
  fr_trace("get a ping request, response it. timestamp=%d", timestamp);
  FrUserControlPacket* pkt = new FrUserControlPacket();
  pkt->event_type = kEventPingResponse;
  pkt->event_data = timestamp;
  return send_or_queue_reply(pkt, "send ping response failed. ret=%d");
}

// Takes ownership of the packet in both cases. When it is queued, 0 says nothing about delivery; a
// failure then comes out of the later flush.
int FrProtocol::send_or_queue_reply(FrPacket* packet, const char* failure_format) {
  if (!auto_reply) {
    queued_replies.push_back(packet);
    return 0;
  }
  int ret = encode_and_send_packet(packet, 0);
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error(failure_format, ret);
  return ret;
}

void FrProtocol::log_settings_once() {
  if (!log_settings_pending) return;
  log_settings_pending = false;
  fr_trace("protocol in.buffer=%d, in.ack=%d, out.ack=%d, in.chunk=%d, out.chunk=%d", in_buffer_ms,
           static_cast<int>(in_ack_window.window), static_cast<int>(out_ack_window.window), in_chunk_size,
           out_chunk_size);
}

// The message stays with the caller, who must have set its stream id beforehand. Queued replies
// follow it if the write succeeded.
int FrProtocol::send_message_keep(FrSharedPtrMessage* msg) {
  int ret = write_messages_chunked(&msg, 1);
  if (ret != 0) return ret;
  return flush_queued_replies();
}

int FrProtocol::send_message_then_free(FrSharedPtrMessage* msg, int stream_id) {
  return send_messages_then_free(&msg, 1, stream_id);
}

// Takes ownership of the messages, though not of the array, whose entries become null. They are
// freed on failure too, so the caller must not use or free them after any result. Null entries are
// allowed.
int FrProtocol::send_messages_then_free(FrSharedPtrMessage** msgs, int nb_msgs, int stream_id) {
  fr_assert(msgs);
  fr_assert(nb_msgs > 0);

  // A message that already carries the stream id ends the update: so do the ones after it.
  for (int i = 0; i < nb_msgs; i++) {
    FrSharedPtrMessage* msg = msgs[i];
    if (msg == nullptr) continue;
    if (msg->update_stream_id(stream_id)) break;
  }

  int ret = write_messages_chunked(msgs, nb_msgs);
  // The gathered iovecs point straight into the payloads. Freeing has to wait until
  // write_messages_chunked has returned, with its last batch written.
  for (int i = 0; i < nb_msgs; i++) {
    delete msgs[i];
    msgs[i] = nullptr;
  }
  if (ret != 0) return ret;

  ret = flush_queued_replies();
  if (ret == 0) log_settings_once();
  return ret;
}

int FrProtocol::send_packet_then_free(FrPacket* packet, int stream_id) {
  int ret = encode_and_send_packet(packet, stream_id);
  if (ret != 0) return ret;
  return flush_queued_replies();
}

int FrProtocol::write_messages_chunked(FrSharedPtrMessage** msgs, int nb_msgs) {
  // All sizes are checked before anything is written, so an oversized message refuses the whole
  // list and not the part after it.
  for (int i = 0; i < nb_msgs; i++) {
    if (msgs[i] == nullptr) continue;
    int ret = refuse_oversized_payload(msgs[i]->size);
    if (ret != 0) return ret;
  }
  // One batch is shared by the whole list, so small messages go out together instead of costing a
  // write each. What is left in it is written at the end.
  GatheredChunks gathered;
  for (int i = 0; i < nb_msgs; i++) {
    FrSharedPtrMessage* msg = msgs[i];
    if (msg == nullptr || msg->payload == nullptr || msg->size <= 0) continue;
    int ret = gather_chunks(
        msg->payload, msg->size,
        [msg](char* cache, int cache_size, bool first) { return msg->build_chunk_header(cache, cache_size, first); },
        &gathered);
    if (ret != 0) return ret;
  }
  return write_gathered(&gathered);
}

// Appends the chunks of one payload to the batch, writing the batch whenever it is full. Payload
// bytes are not copied, so payload must stay valid until the batch has been written; on success
// the last part is still waiting for the caller's write_gathered.
template <class BuildHeader>
int FrProtocol::gather_chunks(char* payload, int size, BuildHeader build_header, GatheredChunks* gathered) {
  char* p = payload;
  char* pend = payload + size;
  while (p < pend) {
    // A header is placed only if there is room for the largest one, an entry for its payload and
    // at least one payload byte in the same write.
    if (gathered->nb_iovs + 2 > nb_out_iovs || kHeaderCacheSize - gathered->cache_used < kMaxChunkHeaderSize ||
        gathered->bytes + kMaxChunkHeaderSize >= kMaxGatherBytes) {
      int ret = write_gathered(gathered);
      if (ret != 0) return ret;
    }
    char* header = header_cache + gathered->cache_used;
    const int nbh = build_header(header, kHeaderCacheSize - gathered->cache_used, p == payload);
    fr_assert(nbh > 0);
    gathered->cache_used += nbh;
    out_iovs[gathered->nb_iovs].iov_base = header;
    out_iovs[gathered->nb_iovs].iov_len = nbh;
    gathered->nb_iovs++;
    gathered->bytes += nbh;

    char* chunk_end = p + std::min<int64_t>(out_chunk_size, pend - p);
    // A chunk may be split between two writes without a second header, because the peer sees one
    // byte stream. With 60000-byte chunks, 100000 bytes of payload and headers of 12 and 1 bytes,
    // the first write holds 12 + 60000 + 1 + 5523 = 65536 bytes, and the remaining 34477 follow in
    // the next.
    while (p < chunk_end) {
      if (gathered->nb_iovs == nb_out_iovs || gathered->bytes == kMaxGatherBytes) {
        int ret = write_gathered(gathered);
        if (ret != 0) return ret;
      }
      const int slice = static_cast<int>(std::min<int64_t>(chunk_end - p, kMaxGatherBytes - gathered->bytes));
      out_iovs[gathered->nb_iovs].iov_base = p;
      out_iovs[gathered->nb_iovs].iov_len = slice;
      gathered->nb_iovs++;
      gathered->bytes += slice;
      p += slice;
    }
  }
  return 0;
}

// The batch is emptied before the write, so it is ready for reuse whatever the result. The entries
// and cached headers themselves stay in place until the next chunk is gathered, after the write
// has returned.
int FrProtocol::write_gathered(GatheredChunks* gathered) {
  const int nb_iovs = gathered->nb_iovs;
  gathered->nb_iovs = 0;
  gathered->cache_used = 0;
  gathered->bytes = 0;
  if (nb_iovs == 0) return 0;
  int ret = io->writev(out_iovs, nb_iovs, nullptr);
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("send packet with writev failed. ret=%d", ret);
  return ret;
}

int FrProtocol::write_iovecs(const iovec* iovs, int count) {
  return fr_write_iovecs_in_batches(io, iovs, count, nullptr);
}

// Takes ownership of the packet and frees it on each path, so callers must not touch it
// afterwards. A packet that encodes to nothing counts as sent.
int FrProtocol::encode_and_send_packet(FrPacket* packet, int stream_id) {
  fr_assert(packet);
  FrAutoFree(FrPacket, packet);

  int size = 0;
  char* payload = nullptr;
  int ret = packet->encode_to_payload(&size, &payload);
  if (ret != 0) {
    fr_error("encode RTMP packet to bytes oriented RTMP message failed. ret=%d", ret);
    return ret;
  }
  FrAutoFreeA(char, payload);
  if (size <= 0 || payload == nullptr) {
    fr_warn("packet is empty, ignore empty message.");
    return 0;
  }

  FrMessageHeader header;
  header.payload_length = size;
  header.type_id = static_cast<int8_t>(packet->message_type());
  header.msg_stream_id = stream_id;
  header.preferred_chunk_id = packet->preferred_chunk_id();

  ret = send_payload_chunked(&header, payload, size);
  if (ret != 0) return ret;
  // Called after the write, so that a set chunk size message itself still goes out in chunks of
  // the old size.
  return hook_sent_packet(&header, packet);
}

int FrProtocol::send_payload_chunked(FrMessageHeader* header, char* payload, int size) {
  int ret = refuse_oversized_payload(size);
  if (ret != 0) return ret;
  const uint32_t timestamp = static_cast<uint32_t>(header->time_value);
  GatheredChunks gathered;
  ret = gather_chunks(
      payload, size,
      [header, timestamp](char* cache, int cache_size, bool first) {
        // The first chunk has a full type 0 header, so nothing depends on what was sent before on
        // this chunk stream; the rest continue it with type 3.
        if (first) {
          return fr_write_chunk_header_fmt0(header->preferred_chunk_id, timestamp, header->payload_length,
                                            header->type_id, header->msg_stream_id, cache, cache_size);
        }
        return fr_write_chunk_header_fmt3(header->preferred_chunk_id, timestamp, cache, cache_size);
      },
      &gathered);
  if (ret != 0) return ret;
  return write_gathered(&gathered);
}

int FrProtocol::hook_sent_packet(FrMessageHeader* header, FrPacket* packet) {
  if (packet == nullptr) return 0;

  switch (header->type_id) {
    case FR_MSG_SET_CHUNK_SIZE:
      if (FrSetChunkSizePacket* pkt = dynamic_cast<FrSetChunkSizePacket*>(packet)) out_chunk_size = pkt->chunk_size;
      break;
    case FR_MSG_WINDOW_ACK_SIZE:
      if (FrSetWindowAckSizePacket* pkt = dynamic_cast<FrSetWindowAckSizePacket*>(packet)) {
        out_ack_window.window = static_cast<uint32_t>(pkt->ack_window_size);
      }
      break;
    case FR_MSG_AUDIO:
    case FR_MSG_VIDEO:
      log_settings_once();
      break;
    // A response carries a transaction id but not the name of its request. The name is stored
    // under that id for decode_command; a later request with the same id replaces it.
    case FR_MSG_AMF3_COMMAND:
    case FR_MSG_AMF0_COMMAND:
      if (FrConnectAppPacket* pkt = dynamic_cast<FrConnectAppPacket*>(packet)) {
        pending_requests[pkt->transaction_id] = pkt->command_name;
      } else if (FrCreateStreamPacket* pkt = dynamic_cast<FrCreateStreamPacket*>(packet)) {
        pending_requests[pkt->transaction_id] = pkt->command_name;
      } else if (FrFMLEStartPacket* pkt = dynamic_cast<FrFMLEStartPacket*>(packet)) {
        pending_requests[pkt->transaction_id] = pkt->command_name;
      }
      break;
    default:
      break;
  }
  return 0;
}

// On failure *ppacket is null and nothing is left to free. Success can also leave it null, for
// message types that have no packet here, so callers have to check the pointer as well as the
// result.
int FrProtocol::decode_message(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out) {
  int ret = decode_message_keep_failed(msg, ppacket, command_name_out);
  if (ret != 0) {
    delete *ppacket;
    *ppacket = nullptr;
  }
  return ret;
}

// When the packet's own decoding fails, *ppacket still points to the partly filled packet, and the
// caller has to delete it. Failures before a packet type was chosen leave it null.
int FrProtocol::decode_message_keep_failed(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out) {
  *ppacket = nullptr;
  fr_assert(msg != 0);
  fr_assert(msg->payload != 0);
  fr_assert(msg->size > 0);

  FrStream stream;
  int ret = stream.attach(msg->payload, msg->size);
  if (ret != 0) {
    fr_error("initialize stream failed. ret=%d", ret);
    return ret;
  }
  return decode_command(msg->header, &stream, ppacket, command_name_out);
}

// Chooses the packet type and lets it decode itself from the stream. Commands and data messages
// are chosen by the name at the start of the body, responses by the stored request, and control
// messages by the message type.
int FrProtocol::decode_command(FrMessageHeader& header, FrStream* stream, FrPacket** ppacket,
                               char* command_name_out) {
  int ret = 0;
  FrPacket* packet = nullptr;

  if (header.is_type_amf0_command() || header.is_type_amf3_command() || header.is_type_amf0_data() ||
      header.is_type_amf3_data()) {
    if (header.is_type_amf3_command() && stream->require(1)) stream->advance(1);

    std::string command;
    ret = fr_amf0_decode_string(stream, command);
    if (ret != 0) {
      fr_error("decode AMF0/AMF3 command name failed. ret=%d", ret);
      return ret;
    }
    if (command_name_out) {
      // A longer name is cut to 127 characters in the caller's buffer; the comparisons below use
      // the full one. The copy is made before the packet is decoded, so the name is available even
      // if that fails.
      const size_t n = std::min(command.size(), static_cast<size_t>(kCommandNameSize - 1));
      std::memcpy(command_name_out, command.data(), n);
      command_name_out[n] = '\0';
    }

    // If connect was sent with transaction id 1, a _result with id 1 becomes an
    // FrConnectAppResPacket. An _error is decoded as the same type, and an id that was not
    // recorded is refused.
    if (command == "_result" || command == "_error") {
      double transaction_id = 0;
      ret = fr_amf0_decode_number(stream, transaction_id);
      if (ret != 0) {
        fr_error("decode AMF0/AMF3 transcationId failed. ret=%d", ret);
        return ret;
      }
      rewind_command(header, stream);

      // NaN is unordered: the map would find the first request for it.
      auto found = std::isnan(transaction_id) ? pending_requests.end() : pending_requests.find(transaction_id);
      if (found == pending_requests.end()) {
        ret = ERROR_UNKNOWN_REQUEST;
        fr_error("decode AMF0/AMF3 request failed. ret=%d", ret);
        return ret;
      }
      const std::string& request_name = found->second;
      if (request_name == "connect") {
        *ppacket = packet = new FrConnectAppResPacket();
      } else if (request_name == "createStream") {
        *ppacket = packet = new FrCreateStreamResPacket(0, 0);
      } else if (request_name == "releaseStream" || request_name == "FCPublish" || request_name == "FCUnpublish") {
        *ppacket = packet = new FrFMLEStartResPacket(0);
      } else {
        ret = ERROR_UNKNOWN_REQUEST;
        fr_error("decode AMF0/AMF3 request failed. request_name=%s, transactionId=%.2f, ret=%d", request_name.c_str(),
                 transaction_id, ret);
        return ret;
      }
      return packet->decode(stream);
    }

    rewind_command(header, stream);
    // Names with a packet type of their own are tested first. The generic call packet takes the
    // other names, but for command messages alone; data messages fall through to the undecoded
    // case.
    if (command == "connect") {
      *ppacket = packet = new FrConnectAppPacket();
    } else if (command == "createStream") {
      *ppacket = packet = new FrCreateStreamPacket();
    } else if (command == "play") {
      *ppacket = packet = new FrPlayPacket();
    } else if (command == "pause") {
      *ppacket = packet = new FrPausePacket();
    } else if (command == "releaseStream" || command == "FCPublish" || command == "FCUnpublish") {
      *ppacket = packet = new FrFMLEStartPacket();
    } else if (command == "publish") {
      *ppacket = packet = new FrPublishPacket();
    } else if (command == "@setDataFrame" || command == "onMetaData") {
      *ppacket = packet = new FrOnMetaDataPacket();
    } else if (command == "onFrBandCheckFinished" || command == "onFrBandCheckPlaying" ||
               command == "onFrBandCheckPublishing" || command == "onFrBandCheckStartingPlayBytes" ||
               command == "onFrBandCheckStartingPublishBytes" || command == "onFrBandCheckStartPlayBytes" ||
               command == "onFrBandCheckStartPublishBytes" || command == "onFrBandCheckStoppedPlayBytes" ||
               command == "onFrBandCheckStopPlayBytes" || command == "onFrBandCheckStopPublishBytes" ||
               command == "onFrBandCheckStoppedPublishBytes" || command == "finalClientPacket") {
      *ppacket = packet = new FrBandwidthPacket();
    } else if (command == "closeStream") {
      *ppacket = packet = new FrCloseStreamPacket();
    } else if (header.is_type_amf0_command() || header.is_type_amf3_command()) {
      *ppacket = packet = new FrCallPacket();
    } else {
      // A data message of a kind nobody reads here: handed out undecoded.
      *ppacket = new FrPacket();
      return 0;
    }
    return packet->decode(stream);
  }

  if (header.is_type_user_control()) {
    *ppacket = packet = new FrUserControlPacket();
    return packet->decode(stream);
  }
  if (header.is_type_window_ack_size()) {
    *ppacket = packet = new FrSetWindowAckSizePacket();
    return packet->decode(stream);
  }
  if (header.is_type_set_chunk_size()) {
    *ppacket = packet = new FrSetChunkSizePacket();
    return packet->decode(stream);
  }
  // These types are accepted without a packet, as are unknown ones below: the result is 0 and
  // *ppacket stays null.
  if (header.is_type_acknowledgement() || header.is_type_set_peer_bandwidth()) return 0;

  fr_trace("drop unknown message, type=%d", header.type_id);
  return 0;
}
