/*
 * Turns a packet into a byte array and supplies the AMF0 field helpers from which packet classes
 * build their bodies. encode_to_payload asks the virtual body_size for the length, attaches a
 * stream to a buffer of that size and lets the virtual encode_body fill it. The field helpers pass
 * on the codec's result unchanged and log a failure with the field's name, so a caller only has to
 * stop at the first nonzero result.
 */
#include "flowrelay/rtmp/packet.h"

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet_body.h"

FrPacket::FrPacket() = default;

FrPacket::~FrPacket() = default;

// Both outputs are cleared first and set only after the encoding succeeds, so a failed call leaves
// 0 and null and nothing to free.
int FrPacket::encode_to_payload(int* psize, char** ppayload) {
  *psize = 0;
  *ppayload = nullptr;

  int ret = 0;
  int size = body_size();
  char* payload = nullptr;
  FrStream stream;
  if (size > 0) {
    // The new bytes are unset and psize reports this size, not what was written, so a body_size
    // larger than encode_body's output would leave garbage at the end.
    payload = new char[size];
    if ((ret = stream.attach(payload, size)) != 0) {
      fr_error("initialize the stream failed. ret=%d", ret);
      delete[] payload;
      return ret;
    }
  }
  // Runs for size 0 too, with a stream that has no buffer: a plain FrPacket therefore fails here
  // with ERROR_PACKET_UNSUPPORTED instead of yielding an empty payload.
  if ((ret = encode_body(&stream)) != 0) {
    fr_error("encode the packet failed. ret=%d", ret);
    delete[] payload;
    return ret;
  }
  *psize = size;
  *ppayload = payload;
  return 0;
}

int FrPacket::decode(FrStream* stream) {
  fr_assert(stream != 0);
  int ret = ERROR_PACKET_UNSUPPORTED;
  fr_error("current packet is not support to decode. ret=%d", ret);
  return ret;
}

int FrPacket::preferred_chunk_id() { return 0; }

int FrPacket::message_type() { return 0; }

int FrPacket::body_size() { return 0; }

int FrPacket::encode_body(FrStream* stream) {
  fr_assert(stream != 0);
  int ret = ERROR_PACKET_UNSUPPORTED;
  fr_error("current packet is not support to encode. ret=%d", ret);
  return ret;
}

int fr_decode_string_field(FrStream* stream, const char* what, const char* field, std::string& value) {
  int ret = fr_amf0_decode_string(stream, value);
  if (ret != 0) fr_error("amf0 decode %s %s failed. ret=%d", what, field, ret);
  return ret;
}

int fr_decode_number_field(FrStream* stream, const char* what, const char* field, double& value) {
  int ret = fr_amf0_decode_number(stream, value);
  if (ret != 0) fr_error("amf0 decode %s %s failed. ret=%d", what, field, ret);
  return ret;
}

int fr_decode_boolean_field(FrStream* stream, const char* what, const char* field, bool& value) {
  int ret = fr_amf0_decode_boolean(stream, value);
  if (ret != 0) fr_error("amf0 decode %s %s failed. ret=%d", what, field, ret);
  return ret;
}

int fr_decode_null_field(FrStream* stream, const char* what, const char* field) {
  int ret = fr_amf0_decode_null(stream);
  if (ret != 0) fr_error("amf0 decode %s %s failed. ret=%d", what, field, ret);
  return ret;
}

int fr_decode_undefined_field(FrStream* stream, const char* what, const char* field) {
  int ret = fr_amf0_decode_undefined(stream);
  if (ret != 0) fr_error("amf0 decode %s %s failed. ret=%d", what, field, ret);
  return ret;
}

// An empty accepted list lets any nonempty name through; otherwise the name must equal one entry.
// With {"FCPublish", "FCUnpublish"}, ok starts false and turns true at the second entry for
// "FCUnpublish", while "play" stays false and gives ERROR_AMF0_DECODE.
int fr_check_command_name(const char* what, const std::string& command_name,
                          std::initializer_list<const char*> accepted) {
  bool ok = !command_name.empty() && accepted.size() == 0;
  for (const char* name : accepted) ok = ok || command_name == name;
  if (ok) return 0;
  int ret = ERROR_AMF0_DECODE;
  fr_error("amf0 decode %s command_name failed. command_name=%s, ret=%d", what, command_name.c_str(), ret);
  return ret;
}

int fr_encode_string_field(FrStream* stream, const char* field, const std::string& value) {
  int ret = fr_amf0_encode_string(stream, value);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

int fr_encode_number_field(FrStream* stream, const char* field, double value) {
  int ret = fr_amf0_encode_number(stream, value);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

int fr_encode_boolean_field(FrStream* stream, const char* field, bool value) {
  int ret = fr_amf0_encode_boolean(stream, value);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

int fr_encode_null_field(FrStream* stream, const char* field) {
  int ret = fr_amf0_encode_null(stream);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

int fr_encode_undefined_field(FrStream* stream, const char* field) {
  int ret = fr_amf0_encode_undefined(stream);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

// A null value writes nothing and succeeds, so body_size must count 0 bytes for it.
int fr_encode_value_field(FrStream* stream, const char* field, FrAmf0Any* value) {
  if (value == nullptr) return 0;
  int ret = fr_amf0_encode_any(stream, value);
  if (ret != 0) fr_error("encode %s failed. ret=%d", field, ret);
  return ret;
}

// Must cover just what fr_encode_command_head writes. For "onStatus" AMF0 takes 1 + 2 + 8 bytes
// for the string and 9 for the number, 20 in all.
int fr_command_head_size(const std::string& command_name) {
  return fr_amf0_size_string(command_name) + fr_amf0_size_number();
}

int fr_encode_command_head(FrStream* stream, const std::string& command_name, double transaction_id) {
  int ret = fr_encode_string_field(stream, "command_name", command_name);
  if (ret != 0) return ret;
  return fr_encode_number_field(stream, "transaction_id", transaction_id);
}
