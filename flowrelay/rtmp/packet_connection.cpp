/*
 * Reads and writes the AMF0 bodies of the RTMP commands that act on a connection: connect, generic
 * calls and createStream with their results, and the reading of closeStream. A decoder takes the
 * fields in wire order straight into the members and returns the first non-zero code, so after a
 * failure the fields already read keep their new values. An encoder writes the command head and
 * then the fields that body_size() adds up, so a field added to one has to be added to the other.
 * The AMF0 values a packet points to belong to it and go with its destructor.
 */
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/packet_body.h"

namespace {

// Connect and its result name transaction 1; another number is only worth a warning.
void check_connect_transaction(double transaction_id) {
  // The caller gets no result to act on: a peer that sends 2 leaves a warning in the log, and
  // decoding goes on with that 2 kept as transaction_id.
  if (transaction_id != 1.0) {
    fr_warn("amf0 decode connect transaction_id failed. required=%.1f, actual=%.1f, ret=%d", 1.0, transaction_id,
            ERROR_AMF0_DECODE);
  }
}

// Replaces *field with a value of whatever kind comes next.
int decode_call_value(FrStream* stream, const char* field, FrAmf0Any** value) {
  // The packet owns this pointer and deletes it in its destructor, so it must not keep the old
  // address if discovery() below fails.
  delete *value;
  *value = nullptr;
  // Reading takes two steps: discovery() supplies a value object of the kind found in the stream,
  // and decode() on that object then fills it.
  int ret = FrAmf0Any::discovery(stream, value);
  if (ret != 0) {
    fr_error("amf0 discovery call %s failed. ret=%d", field, ret);
    return ret;
  }
  // A value that fails halfway stays in *value and is freed with the packet, so there is no delete
  // on this path.
  if ((ret = (*value)->decode(stream)) != 0) {
    fr_error("amf0 decode call %s failed. ret=%d", field, ret);
  }
  return ret;
}

}  // namespace

// command_object exists from the start because decode() reads straight into it. args stays null
// until a peer sends an object, and a null value writes nothing.
FrConnectAppPacket::FrConnectAppPacket()
    : command_name("connect"), transaction_id(1.0), command_object(FrAmf0Any::new_object()), args(nullptr) {}

FrConnectAppPacket::~FrConnectAppPacket() {
  delete command_object;
  delete args;
}

int FrConnectAppPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "connect", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("connect", command_name, {"connect"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "connect", "transaction_id", transaction_id)) != 0) return ret;
  check_connect_transaction(transaction_id);

  if ((ret = command_object->decode(stream)) != 0) {
    fr_error("amf0 decode connect command_object failed. ret=%d", ret);
    return ret;
  }
  // args is optional: a body that ends after command_object is complete, and args keeps what it
  // held, which is null in a new packet.
  if (stream->empty()) return 0;

  // Setting null here covers the ways out below: if discovery fails, decoding fails or the value
  // is no object, the packet ends up without args and its destructor has nothing stale to delete.
  delete args;
  args = nullptr;
  FrAmf0Any* any = nullptr;
  if ((ret = FrAmf0Any::discovery(stream, &any)) != 0) {
    fr_error("amf0 find connect args failed. ret=%d", ret);
    return ret;
  }
  fr_assert(any);
  if ((ret = any->decode(stream)) != 0) {
    fr_error("amf0 decode connect args failed. ret=%d", ret);
    // Until it is stored in args, this local pointer is the value's one owner, so the paths that
    // don't store it have to free it.
    delete any;
    return ret;
  }
  // An object is taken over by args and so isn't deleted here. Any other kind, a string for
  // example, has been read to its end by now; it is dropped with a warning and connect still
  // succeeds.
  if (any->is_object()) {
    args = any->as_object();
  } else {
    fr_warn("drop the args, see: '4.1.1. connect', marker=%#x", any->marker);
    delete any;
  }
  return 0;
}

int FrConnectAppPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrConnectAppPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrConnectAppPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_object(command_object) + fr_amf0_size_object(args);
}

int FrConnectAppPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_value_field(stream, "command_object", command_object)) != 0) return ret;
  return fr_encode_value_field(stream, "args", args);
}

FrConnectAppResPacket::FrConnectAppResPacket()
    : command_name("_result"), transaction_id(1.0), props(FrAmf0Any::new_object()), info(FrAmf0Any::new_object()) {}

FrConnectAppResPacket::~FrConnectAppResPacket() {
  delete props;
  delete info;
}

int FrConnectAppResPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "connect", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("connect", command_name, {"_result"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "connect", "transaction_id", transaction_id)) != 0) return ret;
  check_connect_transaction(transaction_id);

  // The value before info may be of another kind than an object. It is still read in full, so that
  // info starts at the right place, and props then keeps the object it had.
  if (!stream->empty()) {
    FrAmf0Any* any = nullptr;
    if ((ret = fr_amf0_decode_any(stream, &any)) != 0) {
      fr_error("amf0 decode connect props failed. ret=%d", ret);
      return ret;
    }
    if (any->is_object()) {
      // The object made by the constructor, or left by an earlier decode, has to go before the
      // pointer is overwritten.
      delete props;
      props = any->as_object();
    } else {
      fr_warn("ignore connect response props marker=%#x.", any->marker);
      delete any;
    }
  }
  // info has no empty() check in front of it, so unlike props it is read even when nothing is
  // left, and its code becomes the result of the whole decode.
  if ((ret = info->decode(stream)) != 0) {
    fr_error("amf0 decode connect info failed. ret=%d", ret);
  }
  return ret;
}

int FrConnectAppResPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrConnectAppResPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrConnectAppResPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_object(props) + fr_amf0_size_object(info);
}

int FrConnectAppResPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_value_field(stream, "props", props)) != 0) return ret;
  return fr_encode_value_field(stream, "info", info);
}

// Transaction id 0 and the null pointers are what a new packet keeps when the call it decodes
// stops early.
FrCallPacket::FrCallPacket() : transaction_id(0), command_object(nullptr), arguments(nullptr) {}

FrCallPacket::~FrCallPacket() {
  delete command_object;
  delete arguments;
}

int FrCallPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "call", "command_name", command_name);
  if (ret != 0) return ret;
  // The empty list lets through any name but the empty one, so this packet can hold commands that
  // have no class of their own.
  if ((ret = fr_check_command_name("call", command_name, {})) != 0) return ret;
  // Notifications may stop after any value: ffmpeg's "onFCPublish" is its name alone.
  if (stream->empty()) return 0;
  if ((ret = fr_decode_number_field(stream, "call", "transaction_id", transaction_id)) != 0) return ret;
  if (stream->empty()) return 0;
  // A body of a name, 4.0 and an AMF0 null gives transaction_id 4 and a command_object that points
  // to a value of the null kind, while arguments stays a null pointer.
  if ((ret = decode_call_value(stream, "command_object", &command_object)) != 0) return ret;
  if (stream->empty()) return 0;
  return decode_call_value(stream, "arguments", &arguments);
}

int FrCallPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrCallPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrCallPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_any(command_object) + fr_amf0_size_any(arguments);
}

// A null pointer is left out of the body altogether and isn't written as an AMF0 null, so a packet
// with neither value set sends the command head alone.
int FrCallPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_value_field(stream, "command_object", command_object)) != 0) return ret;
  return fr_encode_value_field(stream, "arguments", arguments);
}

// The id is the one from the request, by which the peer matches this answer to its call. Values
// later stored in command_object and response are deleted by the destructor, so they must be heap
// objects that nobody else frees.
FrCallResPacket::FrCallResPacket(double id)
    : command_name("_result"), transaction_id(id), command_object(nullptr), response(nullptr) {}

FrCallResPacket::~FrCallResPacket() {
  delete command_object;
  delete response;
}

int FrCallResPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrCallResPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrCallResPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_any(command_object) + fr_amf0_size_any(response);
}

int FrCallResPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_value_field(stream, "command_object", command_object)) != 0) return ret;
  return fr_encode_value_field(stream, "response", response);
}

FrCreateStreamPacket::FrCreateStreamPacket() : command_name("createStream"), transaction_id(2.0) {}

FrCreateStreamPacket::~FrCreateStreamPacket() = default;

// Stricter than FrCallPacket: there is no early way out after the name or the number, so name,
// number and null are all required.
int FrCreateStreamPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "createStream", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("createStream", command_name, {"createStream"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "createStream", "transaction_id", transaction_id)) != 0) return ret;
  return fr_decode_null_field(stream, "createStream", "command_object");
}

int FrCreateStreamPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrCreateStreamPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrCreateStreamPacket::body_size() { return fr_command_head_size(command_name) + fr_amf0_size_null(); }

int FrCreateStreamPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  return fr_encode_null_field(stream, "command_object");
}

// For a packet built only to be decoded, both arguments are placeholders, since a successful
// decode() overwrites transaction_id and stream_id.
FrCreateStreamResPacket::FrCreateStreamResPacket(double id, double sid)
    : command_name("_result"), transaction_id(id), stream_id(sid) {}

FrCreateStreamResPacket::~FrCreateStreamResPacket() = default;

int FrCreateStreamResPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "createStream", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_check_command_name("createStream", command_name, {"_result"})) != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "createStream", "transaction_id", transaction_id)) != 0) return ret;
  // The null has no member to land in but must be consumed, or the read of stream_id would start
  // at the wrong byte.
  if ((ret = fr_decode_null_field(stream, "createStream", "command_object")) != 0) return ret;
  return fr_decode_number_field(stream, "createStream", "stream_id", stream_id);
}

int FrCreateStreamResPacket::preferred_chunk_id() { return FR_CHUNK_OVER_CONNECTION; }

int FrCreateStreamResPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

int FrCreateStreamResPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_number();
}

int FrCreateStreamResPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "command_object")) != 0) return ret;
  return fr_encode_number_field(stream, "stream_id", stream_id);
}

FrCloseStreamPacket::FrCloseStreamPacket() : command_name("closeStream"), transaction_id(0) {}

FrCloseStreamPacket::~FrCloseStreamPacket() = default;

int FrCloseStreamPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "closeStream", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "closeStream", "transaction_id", transaction_id)) != 0) return ret;
  // The null is the last field read, so its code is the result of the whole decode.
  return fr_decode_null_field(stream, "closeStream", "command_object");
}
