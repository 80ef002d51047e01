#pragma once

#include <cstdint>

// RTMP message types (type_id).
constexpr int8_t FR_MSG_SET_CHUNK_SIZE = 1;
constexpr int8_t FR_MSG_ACKNOWLEDGEMENT = 3;
constexpr int8_t FR_MSG_USER_CONTROL = 4;
constexpr int8_t FR_MSG_WINDOW_ACK_SIZE = 5;
constexpr int8_t FR_MSG_SET_PEER_BANDWIDTH = 6;
constexpr int8_t FR_MSG_AUDIO = 8;
constexpr int8_t FR_MSG_VIDEO = 9;
constexpr int8_t FR_MSG_AMF3_DATA = 15;
constexpr int8_t FR_MSG_AMF3_COMMAND = 17;
constexpr int8_t FR_MSG_AMF0_DATA = 18;
constexpr int8_t FR_MSG_AMF0_COMMAND = 20;
constexpr int8_t FR_MSG_AGGREGATE = 22;

// The header of one RTMP message as the chunk protocol receives or sends it.
class FrMessageHeader {
 public:
  FrMessageHeader();
  FrMessageHeader(const FrMessageHeader& other) = default;
  FrMessageHeader& operator=(const FrMessageHeader& other) = default;
  virtual ~FrMessageHeader();

  FrMessageHeader& copy_from(const FrMessageHeader& other);

  bool is_type_audio() const;
  bool is_type_video() const;
  bool is_type_amf0_command() const;
  bool is_type_amf0_data() const;
  bool is_type_amf3_command() const;
  bool is_type_amf3_data() const;
  bool is_type_window_ack_size() const;
  bool is_type_acknowledgement() const;
  bool is_type_set_chunk_size() const;
  bool is_type_user_control() const;
  bool is_type_set_peer_bandwidth() const;
  bool is_type_aggregate() const;

  void set_as_script_data(int size, int stream_id);
  void set_as_audio(int size, uint32_t time, int stream_id);
  void set_as_video(int size, uint32_t time, int stream_id);

  // The timestamp field of the last chunk header: absolute after type 0, a delta after 1 and 2.
  int time_delta;
  int payload_length;
  int8_t type_id;
  int msg_stream_id;
  int64_t time_value;
  int preferred_chunk_id;

 private:
  void set_as_media(int8_t type, int chunk_id, int size, uint32_t time, int stream_id);
};

// A received message; owns its payload array. While the chunk protocol assembles it, size
// counts the bytes received so far.
class FrCommonMessage {
 public:
  FrCommonMessage();
  FrCommonMessage(const FrCommonMessage&) = delete;
  FrCommonMessage& operator=(const FrCommonMessage&) = delete;
  virtual ~FrCommonMessage();

  // A new uninitialised payload of size bytes in place of the old one; size is left alone.
  virtual void alloc_payload(int size);
  // A payload of capacity bytes in place of the old one that keeps its first size bytes.
  void grow_payload(int capacity);

  FrMessageHeader header;
  int size;
  char* payload;
};

// An outgoing message. It owns its payload through a counted record made by wrap_payload or
// take_from, or borrows a caller's buffer through wrap_payload_inplace without copying it.
class FrSharedPtrMessage {
 public:
  class FrSharedPtrPayload {
   public:
    FrSharedPtrPayload();
    FrSharedPtrPayload(const FrSharedPtrPayload&) = delete;
    FrSharedPtrPayload& operator=(const FrSharedPtrPayload&) = delete;
    virtual ~FrSharedPtrPayload();

    int payload_length;
    int8_t type_id;
    int preferred_chunk_id;
    char* payload;
    int size;
    // Further messages sharing this record; nothing raises it yet.
    int share_count;
  };

  FrSharedPtrMessage();
  FrSharedPtrMessage(const FrSharedPtrMessage&) = delete;
  FrSharedPtrMessage& operator=(const FrSharedPtrMessage&) = delete;
  virtual ~FrSharedPtrMessage();

  // Borrows payload: whatever inline_payload held is replaced, not released. A holder that
  // keeps the buffer nulls inline_payload.payload (and size) before the message is destroyed.
  virtual int wrap_payload_inplace(FrMessageHeader* header, char* payload, int size);
  // Takes ownership of payload (an array); a second call is a contract violation.
  virtual int wrap_payload(FrMessageHeader* header, char* payload, int size);
  // Moves msg's payload into this message; msg is left without one on success.
  virtual int take_from(FrCommonMessage* msg);
  // Also raises a preferred chunk stream below 2 to 2; true when stream_id was already set.
  virtual bool update_stream_id(int stream_id);
  virtual bool carries_media();
  virtual bool carries_audio();
  virtual bool carries_video();
  // Header bytes written into cache for the first or a further chunk; 0 when cache is too small.
  virtual int build_chunk_header(char* cache, int cache_size, bool first_chunk);

  int64_t time_value;
  int msg_stream_id;
  int size;
  // The active record's payload, not separately owned.
  char* payload;
  FrSharedPtrPayload* shared_payload;
  FrSharedPtrPayload inline_payload;

 private:
  FrSharedPtrPayload* active();
  void fill(FrSharedPtrPayload* record, FrMessageHeader* header, char* bytes, int length);
};

// Chunk headers for sending, in the 1-byte basic-header form: only the low 6 bits of cid go out.
// The type-0 writer needs out_size >= 16 (12 bytes, or 16 with an extended timestamp); the
// type-3 writer out_size >= 5 (1 byte, or 5). Both return the bytes written, 0 when out is too
// small.
int fr_write_chunk_header_fmt0(int cid, uint32_t timestamp, int payload_length, int8_t type_id, int stream_id,
                               char* out, int out_size);
int fr_write_chunk_header_fmt3(int cid, uint32_t timestamp, char* out, int out_size);
