/*
 * Describes RTMP messages, holds their payloads and writes the chunk headers they are sent with. A
 * received FrCommonMessage owns its buffer; take_from hands that buffer to a FrSharedPtrMessage,
 * which keeps it in a heap record, while wrap_payload_inplace uses the record embedded in the
 * message. active picks between the two, and the type checks, update_stream_id and
 * build_chunk_header work on its choice. fill copies the header fields they need, so a header has
 * to be complete before it is wrapped. build_chunk_header then gives a full header for the first
 * chunk and a short one for the others.
 */
#include "flowrelay/media/message.h"

#include <cstring>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/stream.h"

namespace {

// A timestamp at or above this goes out as FF FF FF plus a 4-byte extended timestamp.
constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;

// Chunk streams the senders use for script data, video and audio.
constexpr int kScriptChunkId = 4;
constexpr int kVideoChunkId = 6;
constexpr int kAudioChunkId = 7;

}  // namespace

FrMessageHeader::FrMessageHeader()
    : time_delta(0), payload_length(0), type_id(0), msg_stream_id(0), time_value(0), preferred_chunk_id(3) {}

FrMessageHeader::~FrMessageHeader() = default;

FrMessageHeader& FrMessageHeader::copy_from(const FrMessageHeader& other) { return *this = other; }

bool FrMessageHeader::is_type_audio() const { return type_id == FR_MSG_AUDIO; }
bool FrMessageHeader::is_type_video() const { return type_id == FR_MSG_VIDEO; }
bool FrMessageHeader::is_type_amf0_command() const { return type_id == FR_MSG_AMF0_COMMAND; }
bool FrMessageHeader::is_type_amf0_data() const { return type_id == FR_MSG_AMF0_DATA; }
bool FrMessageHeader::is_type_amf3_command() const { return type_id == FR_MSG_AMF3_COMMAND; }
bool FrMessageHeader::is_type_amf3_data() const { return type_id == FR_MSG_AMF3_DATA; }
bool FrMessageHeader::is_type_window_ack_size() const { return type_id == FR_MSG_WINDOW_ACK_SIZE; }
bool FrMessageHeader::is_type_acknowledgement() const { return type_id == FR_MSG_ACKNOWLEDGEMENT; }
bool FrMessageHeader::is_type_set_chunk_size() const { return type_id == FR_MSG_SET_CHUNK_SIZE; }
bool FrMessageHeader::is_type_user_control() const { return type_id == FR_MSG_USER_CONTROL; }
bool FrMessageHeader::is_type_set_peer_bandwidth() const { return type_id == FR_MSG_SET_PEER_BANDWIDTH; }
bool FrMessageHeader::is_type_aggregate() const { return type_id == FR_MSG_AGGREGATE; }

void FrMessageHeader::set_as_script_data(int size, int stream_id) {
  type_id = FR_MSG_AMF0_DATA;
  payload_length = size;
  time_delta = 0;
  time_value = 0;
  msg_stream_id = stream_id;
  preferred_chunk_id = kScriptChunkId;
}

void FrMessageHeader::set_as_audio(int size, uint32_t time, int stream_id) {
  set_as_media(FR_MSG_AUDIO, kAudioChunkId, size, time, stream_id);
}

void FrMessageHeader::set_as_video(int size, uint32_t time, int stream_id) {
  set_as_media(FR_MSG_VIDEO, kVideoChunkId, size, time, stream_id);
}

// Both time fields start from the same absolute time, but time_delta is a signed int: 0x80000000
// becomes negative there, while time_value keeps it as 2147483648.
void FrMessageHeader::set_as_media(int8_t type, int chunk_id, int size, uint32_t time, int stream_id) {
  type_id = type;
  payload_length = size;
  time_delta = static_cast<int>(time);
  time_value = static_cast<int64_t>(time);
  msg_stream_id = stream_id;
  preferred_chunk_id = chunk_id;
}

FrCommonMessage::FrCommonMessage() : size(0), payload(nullptr) {}

FrCommonMessage::~FrCommonMessage() { delete[] payload; }

// The old bytes are lost, so a caller that still needs them uses grow_payload instead.
void FrCommonMessage::alloc_payload(int n) {
  delete[] payload;
  payload = new char[static_cast<size_t>(n)];
}

void FrCommonMessage::grow_payload(int capacity) {
  // A smaller capacity would make the copy below run past the end of the new array.
  fr_assert(capacity >= size);
  char* grown = new char[static_cast<size_t>(capacity)];
  if (size > 0) std::memcpy(grown, payload, static_cast<size_t>(size));
  delete[] payload;
  payload = grown;
}

FrSharedPtrMessage::FrSharedPtrPayload::FrSharedPtrPayload()
    : payload_length(0), type_id(0), preferred_chunk_id(0), payload(nullptr), size(0), share_count(0) {}

FrSharedPtrMessage::FrSharedPtrPayload::~FrSharedPtrPayload() { delete[] payload; }

FrSharedPtrMessage::FrSharedPtrMessage()
    : time_value(0), msg_stream_id(0), size(0), payload(nullptr), shared_payload(nullptr) {}

// share_count counts the other holders, not all of them: at 2 there are three messages, the first
// two to go lower it to 1 and 0, and the last one deletes the record. inline_payload is destroyed
// after this body and deletes the array it still points to.
FrSharedPtrMessage::~FrSharedPtrMessage() {
  if (shared_payload != nullptr) {
    if (shared_payload->share_count == 0) {
      delete shared_payload;
    } else {
      shared_payload->share_count--;
    }
    shared_payload = nullptr;
  }
}

// The heap record wins as soon as it exists, even if inline_payload was filled earlier.
FrSharedPtrMessage::FrSharedPtrPayload* FrSharedPtrMessage::active() {
  return shared_payload != nullptr ? shared_payload : &inline_payload;
}

// Without a header the record keeps its previous type, chunk stream and payload_length, and the
// message its time and stream id; only the buffer and size change.
void FrSharedPtrMessage::fill(FrSharedPtrPayload* record, FrMessageHeader* header, char* bytes, int length) {
  if (header != nullptr) {
    record->type_id = header->type_id;
    record->preferred_chunk_id = header->preferred_chunk_id;
    // The length comes from the bytes at hand and not from header->payload_length, so the chunk
    // header announces what is really sent.
    record->payload_length = length;
    time_value = header->time_value;
    msg_stream_id = header->msg_stream_id;
  }
  record->payload = bytes;
  record->size = length;
  payload = bytes;
  size = length;
}

int FrSharedPtrMessage::wrap_payload_inplace(FrMessageHeader* header, char* bytes, int length) {
  fill(&inline_payload, header, bytes, length);
  return 0;
}

// On the error path nothing has been stored, so bytes still belongs to the caller.
int FrSharedPtrMessage::wrap_payload(FrMessageHeader* header, char* bytes, int length) {
  int ret = ERROR_PAYLOAD_ALREADY_SET;
  if (shared_payload != nullptr) {
    fr_error("should not set the payload twice. ret=%d", ret);
    fr_assert(false);
    return ret;
  }
  shared_payload = new FrSharedPtrPayload();
  fill(shared_payload, header, bytes, length);
  return 0;
}

int FrSharedPtrMessage::take_from(FrCommonMessage* msg) {
  int ret = wrap_payload(&msg->header, msg->payload, msg->size);
  if (ret != 0) return ret;
  // Both messages would otherwise delete the same array. This runs only after the wrap succeeded,
  // so a failed call leaves msg its payload.
  msg->payload = nullptr;
  msg->size = 0;
  return 0;
}

// The chunk stream is raised even when the stream id already matches, since that step comes before
// the early return.
bool FrSharedPtrMessage::update_stream_id(int stream_id) {
  FrSharedPtrPayload* record = active();
  if (record->preferred_chunk_id < 2) record->preferred_chunk_id = 2;
  if (msg_stream_id == stream_id) return true;
  msg_stream_id = stream_id;
  return false;
}

bool FrSharedPtrMessage::carries_media() { return carries_audio() || carries_video(); }

bool FrSharedPtrMessage::carries_audio() { return active()->type_id == FR_MSG_AUDIO; }

bool FrSharedPtrMessage::carries_video() { return active()->type_id == FR_MSG_VIDEO; }

int FrSharedPtrMessage::build_chunk_header(char* cache, int cache_size, bool first_chunk) {
  FrSharedPtrPayload* record = active();
  // The wire field has 32 bits, so the 64-bit time wraps: 0x100000005 goes out as 5.
  const auto timestamp = static_cast<uint32_t>(time_value);
  if (first_chunk) {
    return fr_write_chunk_header_fmt0(record->preferred_chunk_id, timestamp, record->payload_length, record->type_id,
                                      msg_stream_id, cache, cache_size);
  }
  return fr_write_chunk_header_fmt3(record->preferred_chunk_id, timestamp, cache, cache_size);
}

// Layout: 1 byte of chunk stream id, 3 of timestamp, 3 of length, 1 of type, 4 of stream id. With
// timestamp 0x1000000, bytes 1 to 3 hold FF FF FF, bytes 12 to 15 hold 01 00 00 00, and the result
// is 16.
int fr_write_chunk_header_fmt0(int cid, uint32_t timestamp, int payload_length, int8_t type_id, int stream_id,
                               char* out, int out_size) {
  // Room for the longest form is required even when only 12 bytes would be written.
  if (out_size < 16) return 0;
  const bool extended = timestamp >= kExtendedTimestamp;
  out[0] = static_cast<char>(cid & 0x3F);
  fr_put_be(out + 1, extended ? kExtendedTimestamp : timestamp, 3);
  fr_put_be(out + 4, static_cast<uint32_t>(payload_length), 3);
  out[7] = static_cast<char>(type_id);
  // The one little-endian field of the chunk header.
  const auto sid = static_cast<uint32_t>(stream_id);
  for (int i = 0; i < 4; i++) out[8 + i] = static_cast<char>((sid >> (8 * i)) & 0xFF);
  if (!extended) return 12;
  fr_put_be(out + 12, timestamp, 4);
  return 16;
}

// The top two bits set to 1 mark type 3, so chunk stream 6 gives 0xC6. Length, type and stream id
// are not repeated, but an extended timestamp is, under the same threshold as in the first header.
int fr_write_chunk_header_fmt3(int cid, uint32_t timestamp, char* out, int out_size) {
  if (out_size < 5) return 0;
  out[0] = static_cast<char>(0xC0 | (cid & 0x3F));
  if (timestamp < kExtendedTimestamp) return 1;
  fr_put_be(out + 1, timestamp, 4);
  return 5;
}
