/*
 * Reads and writes AMF0 data messages: status and sample access notices are written, and stream
 * metadata goes both ways. Unlike the commands, these bodies open with a name and no transaction
 * id, so the command head helpers aren't used. The metadata reader turns an object or an ECMA
 * array into one object, the only form the encoder has to handle.
 */
#include "flowrelay/media/contract.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/packet_body.h"

FrOnStatusDataPacket::FrOnStatusDataPacket() : command_name("onStatus"), data(FrAmf0Any::new_object()) {}

FrOnStatusDataPacket::~FrOnStatusDataPacket() { delete data; }

int FrOnStatusDataPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrOnStatusDataPacket::message_type() { return FR_MSG_AMF0_DATA; }

int FrOnStatusDataPacket::body_size() { return fr_amf0_size_string(command_name) + fr_amf0_size_object(data); }

int FrOnStatusDataPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_string_field(stream, "command_name", command_name);
  if (ret != 0) return ret;
  return fr_encode_value_field(stream, "data", data);
}

FrSampleAccessPacket::FrSampleAccessPacket()
    : command_name("|RtmpSampleAccess"), video_sample_access(false), audio_sample_access(false) {}

FrSampleAccessPacket::~FrSampleAccessPacket() = default;

int FrSampleAccessPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrSampleAccessPacket::message_type() { return FR_MSG_AMF0_DATA; }

int FrSampleAccessPacket::body_size() {
  return fr_amf0_size_string(command_name) + fr_amf0_size_boolean() + fr_amf0_size_boolean();
}

int FrSampleAccessPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_string_field(stream, "command_name", command_name);
  if (ret != 0) return ret;
  // Both flags are bare booleans told apart by position alone, so swapping these two writes would
  // swap their meaning without any error.
  if ((ret = fr_encode_boolean_field(stream, "video_sample_access", video_sample_access)) != 0) return ret;
  return fr_encode_boolean_field(stream, "audio_sample_access", audio_sample_access);
}

FrOnMetaDataPacket::FrOnMetaDataPacket() : name("onMetaData"), metadata(FrAmf0Any::new_object()) {}

FrOnMetaDataPacket::~FrOnMetaDataPacket() { delete metadata; }

// A body of "@setDataFrame", "onMetaData" and an object leaves name as "onMetaData", so
// encode_body() sends the metadata on without the publisher's wrapper.
int FrOnMetaDataPacket::decode(FrStream* stream) {
  int ret = fr_amf0_decode_string(stream, name);
  if (ret != 0) {
    fr_error("decode metadata name failed. ret=%d", ret);
    return ret;
  }
  // A publisher's "@setDataFrame" carries the real name next.
  if (name == "@setDataFrame" && (ret = fr_amf0_decode_string(stream, name)) != 0) {
    fr_error("decode metadata name failed. ret=%d", ret);
    return ret;
  }

  FrAmf0Any* any = nullptr;
  if ((ret = fr_amf0_decode_any(stream, &any)) != 0) {
    fr_error("decode metadata metadata failed. ret=%d", ret);
    return ret;
  }
  fr_assert(any);
  // An object replaces metadata as a whole. The packet owns it from here on, so this path returns
  // before the delete below.
  if (any->is_object()) {
    delete metadata;
    metadata = any->as_object();
    return 0;
  }
  // Array entries are set one by one on the existing object, and each value is cloned because the
  // array is deleted right after. Any other kind of value leaves metadata as it was and still
  // counts as success.
  if (any->is_ecma_array()) {
    FrAmf0EcmaArray* array = any->as_ecma_array();
    for (int i = 0; i < array->count(); i++) metadata->set(array->key_at(i), array->value_at(i)->clone());
  }
  delete any;
  return 0;
}

int FrOnMetaDataPacket::preferred_chunk_id() { return FR_CHUNK_METADATA; }

int FrOnMetaDataPacket::message_type() { return FR_MSG_AMF0_DATA; }

int FrOnMetaDataPacket::body_size() { return fr_amf0_size_string(name) + fr_amf0_size_object(metadata); }

int FrOnMetaDataPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_string_field(stream, "name", name);
  if (ret != 0) return ret;
  return fr_encode_value_field(stream, "metadata", metadata);
}
