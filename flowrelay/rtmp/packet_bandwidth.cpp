/*
 * Encodes and decodes the messages of the bandwidth test, with one class for all steps and
 * command_name to tell them apart. A maker allocates a packet and names it; its data can then be
 * filled before encoding. On the receiving side decode reads the name first, and the is_ tests
 * work on that name, also inside decode itself, where they choose whether the data object is read.
 */
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/packet_body.h"

namespace {

// Makers and is_ tests share these names and the comparison is exact, so a changed spelling no
// longer matches a peer that uses the old one.
const char* const kStartPlayBytes = "onFrBandCheckStartPlayBytes";
const char* const kStartingPlayBytes = "onFrBandCheckStartingPlayBytes";
const char* const kPlaying = "onFrBandCheckPlaying";
const char* const kStopPlayBytes = "onFrBandCheckStopPlayBytes";
const char* const kStoppedPlayBytes = "onFrBandCheckStoppedPlayBytes";
const char* const kStartPublishBytes = "onFrBandCheckStartPublishBytes";
const char* const kStartingPublishBytes = "onFrBandCheckStartingPublishBytes";
const char* const kPublishing = "onFrBandCheckPublishing";
const char* const kStopPublishBytes = "onFrBandCheckStopPublishBytes";
const char* const kStoppedPublishBytes = "onFrBandCheckStoppedPublishBytes";
const char* const kFinished = "onFrBandCheckFinished";
const char* const kFinalClientPacket = "finalClientPacket";

// The caller owns the new packet, which has transaction id 0 and an empty data object until
// changed.
FrBandwidthPacket* make(const char* name) { return (new FrBandwidthPacket())->set_command_name(name); }

}  // namespace

// The default name matches none of the is_ tests; set_command_name or decode has to give the
// packet its step.
FrBandwidthPacket::FrBandwidthPacket() : command_name("onStatus"), transaction_id(0), data(FrAmf0Any::new_object()) {}

// data is owned: code that replaces the pointer must delete the old object and hand over one
// allocated with new.
FrBandwidthPacket::~FrBandwidthPacket() { delete data; }

// The three leading fields must come in this order, and command_object has to be an AMF0 null. For
// steps other than the three tested below, an object that follows is left unread in the stream and
// data keeps what it held.
int FrBandwidthPacket::decode(FrStream* stream) {
  int ret = fr_decode_string_field(stream, "bwtc", "command_name", command_name);
  if (ret != 0) return ret;
  if ((ret = fr_decode_number_field(stream, "bwtc", "transaction_id", transaction_id)) != 0) return ret;
  if ((ret = fr_decode_null_field(stream, "bwtc", "command_object")) != 0) return ret;

  // Only these steps carry the test's parameters or results.
  if (is_stop_play_bytes() || is_start_publish_bytes() || is_finished()) {
    if ((ret = data->decode(stream)) != 0) {
      fr_error("amf0 decode bwtc command_object failed. ret=%d", ret);
    }
  }
  return ret;
}

int FrBandwidthPacket::preferred_chunk_id() { return FR_CHUNK_OVER_STREAM; }

int FrBandwidthPacket::message_type() { return FR_MSG_AMF0_COMMAND; }

// Counts data for every step, since encode_body writes it even when empty. An unchanged packet
// from make_finished takes 24 bytes for its 21-character name, 9 for the number, 1 for the null
// and 4 for the empty object, 38 in all.
int FrBandwidthPacket::body_size() {
  return fr_command_head_size(command_name) + fr_amf0_size_null() + fr_amf0_size_object(data);
}

int FrBandwidthPacket::encode_body(FrStream* stream) {
  int ret = fr_encode_command_head(stream, command_name, transaction_id);
  if (ret != 0) return ret;
  if ((ret = fr_encode_null_field(stream, "args")) != 0) return ret;
  return fr_encode_value_field(stream, "data", data);
}

bool FrBandwidthPacket::is_start_play_bytes() { return command_name == kStartPlayBytes; }
bool FrBandwidthPacket::is_starting_play_bytes() { return command_name == kStartingPlayBytes; }
bool FrBandwidthPacket::is_stop_play_bytes() { return command_name == kStopPlayBytes; }
bool FrBandwidthPacket::is_stopped_play_bytes() { return command_name == kStoppedPlayBytes; }
bool FrBandwidthPacket::is_start_publish_bytes() { return command_name == kStartPublishBytes; }
bool FrBandwidthPacket::is_starting_publish_bytes() { return command_name == kStartingPublishBytes; }
bool FrBandwidthPacket::is_stop_publish_bytes() { return command_name == kStopPublishBytes; }
bool FrBandwidthPacket::is_stopped_publish_bytes() { return command_name == kStoppedPublishBytes; }
bool FrBandwidthPacket::is_finished() { return command_name == kFinished; }
bool FrBandwidthPacket::is_final_client_packet() { return command_name == kFinalClientPacket; }

FrBandwidthPacket* FrBandwidthPacket::set_command_name(const std::string& name) {
  command_name = name;
  return this;
}

FrBandwidthPacket* FrBandwidthPacket::make_start_play_bytes() { return make(kStartPlayBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_starting_play_bytes() { return make(kStartingPlayBytes); }
// This step and make_publishing have no is_ test; they are recognised by command_name alone.
FrBandwidthPacket* FrBandwidthPacket::make_playing() { return make(kPlaying); }
FrBandwidthPacket* FrBandwidthPacket::make_stop_play_bytes() { return make(kStopPlayBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_stopped_play_bytes() { return make(kStoppedPlayBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_start_publish_bytes() { return make(kStartPublishBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_starting_publish_bytes() { return make(kStartingPublishBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_publishing() { return make(kPublishing); }
FrBandwidthPacket* FrBandwidthPacket::make_stop_publish_bytes() { return make(kStopPublishBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_stopped_publish_bytes() { return make(kStoppedPublishBytes); }
FrBandwidthPacket* FrBandwidthPacket::make_finished() { return make(kFinished); }
FrBandwidthPacket* FrBandwidthPacket::make_final_client_packet() { return make(kFinalClientPacket); }
