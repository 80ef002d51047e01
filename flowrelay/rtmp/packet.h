#pragma once

#include <cstdint>
#include <string>

class FrStream;
class FrAmf0Any;
class FrAmf0Object;

// The decoded body of one RTMP message. Each message kind is its own class, told apart by its
// run-time type; a plain FrPacket stands for a data message that nothing here decodes. A class
// that keeps the base decode can only be sent, one that keeps the base encode only received.
class FrPacket {
 public:
  FrPacket();
  virtual ~FrPacket();
  FrPacket(const FrPacket&) = delete;
  FrPacket& operator=(const FrPacket&) = delete;

  // The body in a new array of exactly body_size bytes, owned by the caller; no array for an
  // empty body.
  virtual int encode_to_payload(int* psize, char** ppayload);
  // Reads the body from the stream's cursor onwards.
  virtual int decode(FrStream* stream);
  virtual int preferred_chunk_id();
  virtual int message_type();
  // The exact number of bytes that encode_body writes.
  virtual int body_size();
  virtual int encode_body(FrStream* stream);
};

// Connection commands.

class FrConnectAppPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Object* command_object;
  // The optional arguments object after the command object, or NULL.
  FrAmf0Object* args;

  FrConnectAppPacket();
  ~FrConnectAppPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrConnectAppResPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Object* props;
  FrAmf0Object* info;

  FrConnectAppResPacket();
  ~FrConnectAppResPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// Any command without a class of its own.
class FrCallPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  // Values of any kind, or NULL.
  FrAmf0Any* command_object;
  FrAmf0Any* arguments;

  FrCallPacket();
  ~FrCallPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrCallResPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Any* command_object;
  FrAmf0Any* response;

  explicit FrCallResPacket(double transaction_id);
  ~FrCallResPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrCreateStreamPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;

  FrCreateStreamPacket();
  ~FrCreateStreamPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrCreateStreamResPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  double stream_id;

  FrCreateStreamResPacket(double transaction_id, double stream_id);
  ~FrCreateStreamResPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrCloseStreamPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;

  FrCloseStreamPacket();
  ~FrCloseStreamPacket() override;

  int decode(FrStream* stream) override;
};

// Stream commands.

// "releaseStream", "FCPublish" or "FCUnpublish".
class FrFMLEStartPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  std::string stream_name;

  FrFMLEStartPacket();
  ~FrFMLEStartPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;

  static FrFMLEStartPacket* make_release_stream(const std::string& stream);
  static FrFMLEStartPacket* make_fc_publish(const std::string& stream);
};

class FrFMLEStartResPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;

  explicit FrFMLEStartResPacket(double transaction_id);
  ~FrFMLEStartResPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrPublishPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  std::string stream_name;
  std::string type;

  FrPublishPacket();
  ~FrPublishPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrPausePacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  bool is_pause;
  double time_ms;

  FrPausePacket();
  ~FrPausePacket() override;

  int decode(FrStream* stream) override;
};

class FrPlayPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  std::string stream_name;
  // Written only up to the last one that differs from its default (-2, -1, true).
  double start;
  double duration;
  bool reset;

  FrPlayPacket();
  ~FrPlayPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrPlayResPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Object* desc;

  FrPlayResPacket();
  ~FrPlayResPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrOnBWDonePacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;

  FrOnBWDonePacket();
  ~FrOnBWDonePacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// "onStatus" as a command message.
class FrOnStatusCallPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Object* data;

  FrOnStatusCallPacket();
  ~FrOnStatusCallPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// Data messages.

// "onStatus" as a data message.
class FrOnStatusDataPacket : public FrPacket {
 public:
  std::string command_name;
  FrAmf0Object* data;

  FrOnStatusDataPacket();
  ~FrOnStatusDataPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrSampleAccessPacket : public FrPacket {
 public:
  std::string command_name;
  bool video_sample_access;
  bool audio_sample_access;

  FrSampleAccessPacket();
  ~FrSampleAccessPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// "onMetaData", also when a publisher sends it behind "@setDataFrame", which is not kept.
class FrOnMetaDataPacket : public FrPacket {
 public:
  std::string name;
  FrAmf0Object* metadata;

  FrOnMetaDataPacket();
  ~FrOnMetaDataPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// Protocol control messages.

class FrSetChunkSizePacket : public FrPacket {
 public:
  int32_t chunk_size;

  FrSetChunkSizePacket();
  ~FrSetChunkSizePacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrAcknowledgementPacket : public FrPacket {
 public:
  int32_t sequence_number;

  FrAcknowledgementPacket();
  ~FrAcknowledgementPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// Event 3 (set buffer length) carries buffer_length_ms after its data; event 26 has a single
// byte of data; every other event four.
class FrUserControlPacket : public FrPacket {
 public:
  int16_t event_type;
  int32_t event_data;
  int32_t buffer_length_ms;

  FrUserControlPacket();
  ~FrUserControlPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrSetWindowAckSizePacket : public FrPacket {
 public:
  int32_t ack_window_size;

  FrSetWindowAckSizePacket();
  ~FrSetWindowAckSizePacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

class FrSetPeerBandwidthPacket : public FrPacket {
 public:
  int32_t bandwidth;
  // 2: dynamic.
  int8_t limit_type;

  FrSetPeerBandwidthPacket();
  ~FrSetPeerBandwidthPacket() override;

  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;
};

// Every step of this system's own bandwidth test, told apart by the command name.
class FrBandwidthPacket : public FrPacket {
 public:
  std::string command_name;
  double transaction_id;
  FrAmf0Object* data;

  FrBandwidthPacket();
  ~FrBandwidthPacket() override;

  int decode(FrStream* stream) override;
  int preferred_chunk_id() override;
  int message_type() override;
  int body_size() override;
  int encode_body(FrStream* stream) override;

  virtual bool is_start_play_bytes();
  virtual bool is_starting_play_bytes();
  virtual bool is_stop_play_bytes();
  virtual bool is_stopped_play_bytes();
  virtual bool is_start_publish_bytes();
  virtual bool is_starting_publish_bytes();
  virtual bool is_stop_publish_bytes();
  virtual bool is_stopped_publish_bytes();
  virtual bool is_finished();
  virtual bool is_final_client_packet();
  // Returns the packet itself, so that a maker can chain it.
  virtual FrBandwidthPacket* set_command_name(const std::string& name);

  static FrBandwidthPacket* make_start_play_bytes();
  static FrBandwidthPacket* make_starting_play_bytes();
  static FrBandwidthPacket* make_playing();
  static FrBandwidthPacket* make_stop_play_bytes();
  static FrBandwidthPacket* make_stopped_play_bytes();
  static FrBandwidthPacket* make_start_publish_bytes();
  static FrBandwidthPacket* make_starting_publish_bytes();
  static FrBandwidthPacket* make_publishing();
  static FrBandwidthPacket* make_stop_publish_bytes();
  static FrBandwidthPacket* make_stopped_publish_bytes();
  static FrBandwidthPacket* make_finished();
  static FrBandwidthPacket* make_final_client_packet();
};
