#pragma once

#include <cstdint>
#include <map>
#include <string>

class FrFileWriter;
class FrSimpleBuffer;
class FrStream;
class FrTsContext;
class FrTsMessage;
class FrTsPacket;

// What a PID carries.
enum FrTsPidUse {
  TS_PID_USE_NONE = 0,
  TS_PID_USE_PAT = 1,
  TS_PID_USE_PMT = 2,
  TS_PID_USE_VIDEO = 3,
  TS_PID_USE_AUDIO = 4,
};

// One known PID of a stream.
class FrTsChannel {
 public:
  FrTsChannel();
  virtual ~FrTsChannel();
  FrTsChannel(const FrTsChannel&) = delete;
  FrTsChannel& operator=(const FrTsChannel&) = delete;

  int pid;
  int pid_use;
  int stream_type;
  // The PES message being read on this PID, owned; null when none.
  FrTsMessage* message;
  FrTsContext* context;
  // The writer's next counter on this PID; only its low 4 bits reach the wire.
  uint8_t continuity_counter;
};

// One PES message: its timing and the elementary-stream bytes gathered so far.
class FrTsMessage {
 public:
  FrTsMessage(FrTsChannel* channel, FrTsPacket* packet);
  virtual ~FrTsMessage();
  FrTsMessage(const FrTsMessage&) = delete;
  FrTsMessage& operator=(const FrTsMessage&) = delete;

  // Appends the stream's bytes from the cursor on, but no more than the message still expects
  // when its length is known; *taken receives the count (left alone for an empty stream).
  virtual int take_bytes(FrStream* stream, int* taken);
  // Without a known length, the next unit start ends the message.
  virtual bool is_complete(int8_t payload_unit_start_indicator);
  virtual bool is_empty();
  virtual bool is_audio_stream();
  virtual bool is_video_stream();
  // The audio or video stream number from the stream id, -1 for other ids.
  virtual int stream_index();
  // A copy for the same channel that takes over this message's payload; this message is then
  // fit only for deletion.
  virtual FrTsMessage* detach_copy();

  FrTsChannel* channel;
  // The packet that started the message when read; not valid after that packet is deleted.
  FrTsPacket* packet;
  int64_t first_timestamp;
  bool with_pcr;
  bool discontinuity;
  int64_t dts;
  int64_t pts;
  int stream_id;
  // Payload bytes still expected after the PES header; 0 when the length is not given.
  uint16_t PES_packet_length;
  uint8_t continuity_counter;
  FrSimpleBuffer* payload;
};

// Receives every PES message that reading a stream completes.
class IFrTsHandler {
 public:
  virtual ~IFrTsHandler();
  // The caller keeps the message and deletes it after the call; detach_copy() keeps its bytes.
  virtual int handle_message(FrTsMessage* message) = 0;
};

// The PID table of one transport stream, for reading and writing: the program tables fill it,
// the payloads look their PIDs up in it.
class FrTsContext {
 public:
  FrTsContext();
  virtual ~FrTsContext();
  FrTsContext(const FrTsContext&) = delete;
  FrTsContext& operator=(const FrTsContext&) = delete;

  virtual bool is_audio_only();
  virtual void refresh_audio_only();
  // Forgets readiness and the codec pair; the channels and their counters carry on.
  virtual void restart();
  virtual FrTsChannel* channel_of(int pid);
  // An existing channel keeps its message and counter.
  virtual void register_pid(int pid, int use, int stream_type = 0);
  // Reads the stream's transport packets one after the other, each from its own first byte, and
  // hands every completed message to the handler.
  virtual int decode(FrStream* stream, IFrTsHandler* handler);
  // Writes one message, behind a PAT and a PMT when the codec pair (FLV codec ids) differs from
  // the one last written.
  virtual int encode(FrFileWriter* writer, FrTsMessage* message, int vcodec, int acodec);
  virtual int write_tables(FrFileWriter* writer, int16_t video_pid, int video_stream_type, int16_t audio_pid,
                           int audio_stream_type);
  // Cuts the message's payload into 188-byte packets on the PID; the first one carries a PCR
  // when the message asks for one, when it is audio of a program without video, or when it is
  // video whose time differs from the last PCR's.
  virtual int write_pes(FrFileWriter* writer, FrTsMessage* message, int16_t pid, int stream_type, bool audio_only);

  // A PAT and a PMT were written since the last restart.
  bool ready;
  std::map<int, FrTsChannel*> channels;
  bool audio_only;
  // Codec ids of the tables last written; 0 and 16 before any.
  int video_codec;
  int audio_codec;
  // The clock reference last written (90 kHz), -1 when none since the last restart.
  int64_t last_pcr;
};

// "H.264", "AAC", ... for a PMT stream type.
std::string fr_ts_stream_type_name(int stream_type);
