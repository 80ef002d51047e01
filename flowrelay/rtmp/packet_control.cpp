/*
 * Reads and writes the small binary bodies of RTMP's control messages, which are plain big-endian
 * integers without AMF0 markers and prefer the protocol control chunk stream. Space is checked
 * with require() before bytes are read or written, and a stream that is too short gives a control
 * error code. Messages made of a single 4-byte number share one pair of helpers, while the user
 * control body changes its length with its event type.
 */
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/packet_body.h"

namespace {

// The event type whose 4 bytes of data are followed by a second 4-byte number, the buffer length.
constexpr int16_t kSetBufferLength = 3;
// The event type that has 1 byte of data where the others have 4.
constexpr int16_t kOneByteEvent = 0x1a;

// The bodies of one 4-byte number; the texts name the message.
int decode_int32_body(FrStream* stream, const char* what, int32_t& value) {
  // The read itself reports no error here, so the check has to come first. On failure value keeps
  // what it held.
  if (!stream->require(4)) {
    int ret = ERROR_CONTROL_DECODE;
    fr_error("decode %s failed. ret=%d", what, ret);
    return ret;
  }
  value = stream->read_int32_be();
  return 0;
}

int encode_int32_body(FrStream* stream, const char* what, int32_t value) {
  if (!stream->require(4)) {
    int ret = ERROR_CONTROL_ENCODE;
    fr_error("encode %s packet failed. ret=%d", what, ret);
    return ret;
  }
  stream->write_int32_be(value);
  return 0;
}

}  // namespace

// RTMP connections start out with chunks of 128 bytes, so a new packet states the size already in
// force.
FrSetChunkSizePacket::FrSetChunkSizePacket() : chunk_size(128) {}

FrSetChunkSizePacket::~FrSetChunkSizePacket() = default;

int FrSetChunkSizePacket::decode(FrStream* stream) { return decode_int32_body(stream, "chunk size", chunk_size); }

int FrSetChunkSizePacket::preferred_chunk_id() { return FR_CHUNK_PROTOCOL_CONTROL; }

int FrSetChunkSizePacket::message_type() { return FR_MSG_SET_CHUNK_SIZE; }

int FrSetChunkSizePacket::body_size() { return 4; }

int FrSetChunkSizePacket::encode_body(FrStream* stream) { return encode_int32_body(stream, "chunk", chunk_size); }

FrAcknowledgementPacket::FrAcknowledgementPacket() : sequence_number(0) {}

FrAcknowledgementPacket::~FrAcknowledgementPacket() = default;

// The number is held as a signed 32-bit value, so from 2147483648 upward it shows as negative,
// though its four bytes on the wire are the same.
int FrAcknowledgementPacket::decode(FrStream* stream) {
  return decode_int32_body(stream, "acknowledgement", sequence_number);
}

int FrAcknowledgementPacket::preferred_chunk_id() { return FR_CHUNK_PROTOCOL_CONTROL; }

int FrAcknowledgementPacket::message_type() { return FR_MSG_ACKNOWLEDGEMENT; }

int FrAcknowledgementPacket::body_size() { return 4; }

int FrAcknowledgementPacket::encode_body(FrStream* stream) {
  return encode_int32_body(stream, "acknowledgement", sequence_number);
}

FrUserControlPacket::FrUserControlPacket() : event_type(0), event_data(0), buffer_length_ms(0) {}

FrUserControlPacket::~FrUserControlPacket() = default;

int FrUserControlPacket::decode(FrStream* stream) {
  // One error code serves the three length checks below. ret is never cleared, which is why
  // success returns a literal 0.
  int ret = ERROR_CONTROL_DECODE;
  if (!stream->require(2)) {
    fr_error("decode user control failed. ret=%d", ret);
    return ret;
  }
  event_type = stream->read_int16_be();

  // The length follows from the type just read, which is why the body is checked in steps: type
  // 0x1a needs 1 byte, the others 4, and type 3 another 4 after that.
  int data_size = event_type == kOneByteEvent ? 1 : 4;
  if (!stream->require(data_size)) {
    fr_error("decode user control failed. ret=%d", ret);
    return ret;
  }
  event_data = data_size == 1 ? stream->read_int8() : stream->read_int32_be();

  // For other types buffer_length_ms isn't touched and stays 0 in a new packet.
  if (event_type == kSetBufferLength) {
    if (!stream->require(4)) {
      fr_error("decode user control packet failed. ret=%d", ret);
      return ret;
    }
    buffer_length_ms = stream->read_int32_be();
  }
  return 0;
}

int FrUserControlPacket::preferred_chunk_id() { return FR_CHUNK_PROTOCOL_CONTROL; }

int FrUserControlPacket::message_type() { return FR_MSG_USER_CONTROL; }

// Gives 3 bytes for type 0x1a (2 + 1), 10 for type 3 (2 + 4 + 4) and 6 for any other (2 + 4), so
// event_type must be set before the size is asked for.
int FrUserControlPacket::body_size() {
  return 2 + (event_type == kOneByteEvent ? 1 : 4) + (event_type == kSetBufferLength ? 4 : 0);
}

int FrUserControlPacket::encode_body(FrStream* stream) {
  // Checking the whole body at once means that a stream that is too small gets no part of the
  // message.
  if (!stream->require(body_size())) {
    int ret = ERROR_CONTROL_ENCODE;
    fr_error("encode user control packet failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(event_type);
  if (event_type == kOneByteEvent) {
    // Only the low 8 bits go out: an event_data of 0x101 is sent as 0x01.
    stream->write_int8(static_cast<int8_t>(event_data));
  } else {
    stream->write_int32_be(event_data);
  }
  if (event_type == kSetBufferLength) stream->write_int32_be(buffer_length_ms);
  return 0;
}

FrSetWindowAckSizePacket::FrSetWindowAckSizePacket() : ack_window_size(0) {}

FrSetWindowAckSizePacket::~FrSetWindowAckSizePacket() = default;

int FrSetWindowAckSizePacket::decode(FrStream* stream) {
  return decode_int32_body(stream, "ack window size", ack_window_size);
}

int FrSetWindowAckSizePacket::preferred_chunk_id() { return FR_CHUNK_PROTOCOL_CONTROL; }

int FrSetWindowAckSizePacket::message_type() { return FR_MSG_WINDOW_ACK_SIZE; }

int FrSetWindowAckSizePacket::body_size() { return 4; }

int FrSetWindowAckSizePacket::encode_body(FrStream* stream) {
  return encode_int32_body(stream, "ack size", ack_window_size);
}

FrSetPeerBandwidthPacket::FrSetPeerBandwidthPacket() : bandwidth(0), limit_type(2) {}

FrSetPeerBandwidthPacket::~FrSetPeerBandwidthPacket() = default;

int FrSetPeerBandwidthPacket::preferred_chunk_id() { return FR_CHUNK_PROTOCOL_CONTROL; }

int FrSetPeerBandwidthPacket::message_type() { return FR_MSG_SET_PEER_BANDWIDTH; }

int FrSetPeerBandwidthPacket::body_size() { return 5; }

// The 4-byte helper isn't used because one check must cover both the number and the byte after it
// before anything is written.
int FrSetPeerBandwidthPacket::encode_body(FrStream* stream) {
  if (!stream->require(5)) {
    int ret = ERROR_CONTROL_ENCODE;
    fr_error("encode set bandwidth packet failed. ret=%d", ret);
    return ret;
  }
  stream->write_int32_be(bandwidth);
  stream->write_int8(limit_type);
  return 0;
}
