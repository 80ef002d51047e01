/*
 * Reads and writes the AMF0 command bodies for publishing and playing: releaseStream and its
 * relatives, publish, pause, play, and the answers and notices around them. Decoders read in wire
 * order and stop at the first failure; where a command may end early, the members not reached keep
 * the values they had. body_size() has to count the fields that encode_body() writes, which for
 * play depends on the values held. The desc and data objects belong to their packets and are
 * deleted with them.
 */
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/packet_body.h"

namespace {

// This value and the one below also mean "not given": a play packet holding them leaves start and
// duration out of its body unless a later field has to be sent.
constexpr double kPlayStart = -2;
constexpr double kPlayDuration = -1;

}  // namespace

FrFMLEStartPacket::FrFMLEStartPacket() : command_name("releaseStream"), transaction_id(0) {}

FrFMLEStartPacket::~FrFMLEStartPacket() = default;

int FrFMLEStartPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "FMLE start", "command_name", command_name);
  if (ret != 0) return ret;
  // Three commands with the same layout share this class, so after decoding it is command_name,
  // not the type, that tells which one arrived.
  if ((ret = fr_check_command_name("FMLE start", command_name, {"releaseStream", "FCPublish", "FCUnpublish"})) != 0) {
    return ret;
  }
  if ((ret = fr_decode_number_field(stream, "FMLE start", "transaction_id", transaction_id)) != 0) return ret;
  // The null is read only to move past it; without this step the string read for stream_name would
  // meet the null instead.
  if ((ret = fr_decode_null_field(stream, "FMLE start", "command_object")) != 0) return ret;
  return fr_decode_string_field(stream, "FMLE start", "stream_name", stream_name);
}

int FrFMLEStartPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrFMLEStartPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrFMLEStartPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_string(stream_name);
}

int FrFMLEStartPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  return fr_encode_string_field(stream, "stream_name", stream_name);
}

// The caller owns the returned packet and has to delete it.
FrFMLEStartPacket* FrFMLEStartPacket::make_release_stream(const std::string& stream) {
  FrFMLEStartPacket* packet = new FrFMLEStartPacket();
  packet->command_name = "releaseStream";
  packet->transaction_id = 2;
  packet->stream_name = stream;
  return packet;
}

// Differs from make_release_stream() in name and number. With 3 here and 2 there, the two answers
// can be told apart by transaction id, as both are named "_result". The caller owns this packet
// too.
FrFMLEStartPacket* FrFMLEStartPacket::make_fc_publish(const std::string& stream) {
  FrFMLEStartPacket* packet = new FrFMLEStartPacket();
  packet->command_name = "FCPublish";
  packet->transaction_id = 3;
  packet->stream_name = stream;
  return packet;
}

FrFMLEStartResPacket::FrFMLEStartResPacket(double id) : command_name("_result"), transaction_id(id) {}

FrFMLEStartResPacket::~FrFMLEStartResPacket() = default;

int FrFMLEStartResPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "FMLE start response", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("FMLE start response", command_name, {"_result"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "FMLE start response", "transaction_id", transaction_id)) != 0) {
    return ret;
  }
  if ((ret = fr_decode_null_field(stream, "FMLE start response", "command_object")) != 0) return ret;
  // ffmpeg's server ends its answer after the null.
  if (stream->empty()) return 0;
  // The undefined value is checked and consumed, but no member keeps it.
  return fr_decode_undefined_field(stream, "FMLE start response", "stream_id");
}

int FrFMLEStartResPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrFMLEStartResPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrFMLEStartResPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_undefined();
}

// The closing undefined is written even though decode() accepts an answer without it, so
// body_size() counts it unconditionally.
int FrFMLEStartResPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  return fr_encode_undefined_field(stream, "args");
}

FrPublishPacket::FrPublishPacket() : command_name("publish"), transaction_id(0), type("live") {}

FrPublishPacket::~FrPublishPacket() = default;

int FrPublishPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "publish", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("publish", command_name, {"publish"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "publish", "transaction_id", transaction_id)) != 0) return ret;
  if ((ret = fr_decode_null_field(stream, "publish", "command_object")) != 0) return ret;
  if ((ret = fr_decode_string_field(stream, "publish", "stream_name", stream_name)) != 0) return ret;
  // A command that ends after stream_name leaves type as it was, which is "live" in a new packet.
  if (stream->empty()) return 0;
  return fr_decode_string_field(stream, "publish", "type", type);
}

int FrPublishPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrPublishPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrPublishPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_string(stream_name) +
         fr_amf0_size_string(type);
}

// type is sent even when it holds its default, unlike the optional fields of play, so the size has
// no conditions either.
int FrPublishPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  if ((ret = fr_encode_string_field(stream, "stream_name", stream_name)) != 0) return ret;
  return fr_encode_string_field(stream, "type", type);
}

FrPausePacket::FrPausePacket() : command_name("pause"), transaction_id(0), is_pause(true), time_ms(0) {}

FrPausePacket::~FrPausePacket() = default;

// There is no optional tail here: is_pause and time_ms are read without an empty() check, so a
// command that lacks either is not accepted.
int FrPausePacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "pause", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("pause", command_name, {"pause"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "pause", "transaction_id", transaction_id)) != 0) return ret;
  if ((ret = fr_decode_null_field(stream, "pause", "command_object")) != 0) return ret;
  if ((ret = fr_decode_boolean_field(stream, "pause", "is_pause", is_pause)) != 0) return ret;
  return fr_decode_number_field(stream, "pause", "time_ms", time_ms);
}

// These defaults have two uses: they stand for the fields a peer leaves out, and encode_body()
// compares against them to decide what to leave out itself.
FrPlayPacket::FrPlayPacket()
    : command_name("play"), transaction_id(0), start(kPlayStart), duration(kPlayDuration), reset(true) {}

FrPlayPacket::~FrPlayPacket() = default;

int FrPlayPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "play", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("play", command_name, {"play"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "play", "transaction_id", transaction_id)) != 0) return ret;
  if ((ret = fr_decode_null_field(stream, "play", "command_object")) != 0) return ret;
  if ((ret = fr_decode_string_field(stream, "play", "stream_name", stream_name)) != 0) return ret;
  // The fields after stream_name are optional but positional, so the body may stop before any of
  // them but can't skip one. A body that ends after a start of 0 gives start 0, duration -1 and
  // reset true in a new packet.
  if (stream->empty()) return 0;
  if ((ret = fr_decode_number_field(stream, "play", "start", start)) != 0) return ret;
  if (stream->empty()) return 0;
  if ((ret = fr_decode_number_field(stream, "play", "duration", duration)) != 0) return ret;
  if (stream->empty()) return 0;

  // Some players send reset as a number.
  FrAmf0Any* value = nullptr;
  if ((ret = fr_amf0_decode_any(stream, &value)) != 0) {
    // The reader's own code is replaced, so an unreadable reset and one of the wrong kind both
    // reach the caller as ERROR_AMF0_DECODE.
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read play reset marker failed. ret=%d", ret);
    return ret;
  }
  if (value->is_boolean()) {
    reset = value->as_boolean();
  } else if (value->is_number()) {
    // Any number but 0 counts as true, so 1 and -1 both set reset and 0 clears it.
    reset = value->as_number() != 0;
  } else {
    // There is no return here, so that the delete below also frees a value of the wrong kind; ret
    // carries the error out and reset stays unchanged.
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 invalid type=%#x, requires number or bool, ret=%d", value->marker, ret);
  }
  delete value;
  return ret;
}

int FrPlayPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrPlayPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

// The conditions repeat those in encode_body() and must change together with them, or the size
// would no longer match the bytes written.
int FrPlayPacket::body_size() {
  int size = fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_string(stream_name);
  // A field that has to be sent pulls in those before it, since the reader knows them by position.
  // With start -2, duration 10 and reset true, this line and the next each add a number and reset
  // is left out.
  if (start != kPlayStart || duration != kPlayDuration || !reset) size += fr_amf0_size_number();
  if (duration != kPlayDuration || !reset) size += fr_amf0_size_number();
  if (!reset) size += fr_amf0_size_boolean();
  return size;
}

int FrPlayPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  if ((ret = fr_encode_string_field(stream, "stream_name", stream_name)) != 0) return ret;
  // With start 0, duration -1 and reset true, only start is written. With reset false, -2 and -1
  // are written as well, to put the boolean in its place.
  if (start != kPlayStart || duration != kPlayDuration || !reset) {
    if ((ret = fr_encode_number_field(stream, "start", start)) != 0) return ret;
  }
  if (duration != kPlayDuration || !reset) {
    if ((ret = fr_encode_number_field(stream, "duration", duration)) != 0) return ret;
  }
  // Only false is ever sent, because decode() leaves a new packet's reset at true when the field
  // is absent.
  if (!reset) return fr_encode_boolean_field(stream, "reset", reset);
  return 0;
}

// desc starts as an empty object, so the packet can be sized and encoded before anything is put
// into it.
FrPlayResPacket::FrPlayResPacket() : command_name("_result"), transaction_id(0), desc(FrAmf0Any::new_object()) {}

FrPlayResPacket::~FrPlayResPacket() { delete desc; }

int FrPlayResPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrPlayResPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrPlayResPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_object(desc);
}

int FrPlayResPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  // No member stands behind this null; it fills the command object's place, so that desc comes out
  // as the fourth value of the body.
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  return fr_encode_value_field(stream, "desc", desc);
}

FrOnBWDonePacket::FrOnBWDonePacket() : command_name("onBWDone"), transaction_id(0) {}

FrOnBWDonePacket::~FrOnBWDonePacket() = default;

int FrOnBWDonePacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrOnBWDonePacket::message_type() { return FR_MSG_AMF0_COMMAND; }

// The single null counted here is the one that encode_body() writes under the field name "args".
int FrOnBWDonePacket::body_size() { return fr_command_head_size(command_name) + fr_amf0_size_null(); }

int FrOnBWDonePacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  return fr_encode_null_field(stream, "args");
}

// Carries the same name as FrOnStatusDataPacket but travels as a command, so a transaction id and
// a null stand between the name and data.
FrOnStatusCallPacket::FrOnStatusCallPacket()
    : command_name("onStatus"), transaction_id(0), data(FrAmf0Any::new_object()) {}

FrOnStatusCallPacket::~FrOnStatusCallPacket() { delete data; }

int FrOnStatusCallPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrOnStatusCallPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrOnStatusCallPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_object(data);
}

int FrOnStatusCallPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "args")) != 0) return ret;
  return fr_encode_value_field(stream, "data", data);
}
