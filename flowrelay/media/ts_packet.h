#pragma once

#include <cstdint>

#include "flowrelay/media/stream.h"

class FrTsAdaptationField;
class FrTsContext;
class FrTsMessage;
class FrTsPayload;

constexpr int TS_PACKET_SIZE = 188;
constexpr int TS_SYNC_BYTE = 0x47;
constexpr int TS_PID_PAT = 0x0000;

// Bytes between the stream's cursor and its end.
inline int fr_ts_bytes_left(FrStream* stream) { return stream->total_size() - stream->offset(); }

// Replaces the owned array *field by the next size bytes of the stream, whose room the caller
// has checked.
void fr_ts_read_owned_bytes(FrStream* stream, char** field, int size);

// One 188-byte transport packet (ISO/IEC 13818-1, 2.4.3.2): header, optional adaptation field
// and optional payload object. Elementary-stream bytes that follow the payload object on the
// writing side are copied by the caller, not by the packet.
class FrTsPacket {
 public:
  explicit FrTsPacket(FrTsContext* context);
  virtual ~FrTsPacket();
  FrTsPacket(const FrTsPacket&) = delete;
  FrTsPacket& operator=(const FrTsPacket&) = delete;

  // Reads one packet at the cursor and never past its 188 bytes. A completed PES message is
  // stored in *message and then belongs to the caller; *message is untouched otherwise.
  virtual int decode(FrStream* stream, FrTsMessage** message);
  // Also stores the length fields of the adaptation field and the payload, so it runs before
  // encode().
  virtual int encoded_size();
  virtual int encode(FrStream* stream);
  // Grows the packet by count bytes of adaptation-field stuffing; at most once, after the first
  // encoded_size().
  virtual void add_stuffing(int count);

  static FrTsPacket* make_pes_first_packet(FrTsContext* context, int16_t pid, int stream_id,
                                           uint8_t continuity_counter, int8_t discontinuity,
                                           int64_t pcr, int64_t dts, int64_t pts, int size);
  static FrTsPacket* make_pes_continuation_packet(FrTsContext* context, int16_t pid, int stream_id,
                                                  uint8_t continuity_counter);
  static FrTsPacket* make_pat_packet(FrTsContext* context, int16_t program_number, int16_t pmt_pid);
  static FrTsPacket* make_pmt_packet(FrTsContext* context, int16_t program_number, int16_t pmt_pid,
                                     int16_t video_pid, int video_stream_type, int16_t audio_pid,
                                     int audio_stream_type);

  int8_t sync_byte;
  int8_t transport_error_indicator;
  int8_t payload_unit_start_indicator;
  int8_t transport_priority;
  int PID;
  int transport_scrambling_control;
  // 1 payload only, 2 adaptation field only, 3 both; 0 is reserved.
  int adaptation_field_control;
  uint8_t continuity_counter;
  FrTsAdaptationField* adaptation_field;
  FrTsPayload* payload;
  FrTsContext* context;

 private:
  int decode_packet(FrStream* stream, FrTsMessage** message);
  // A packet of the writer: not scrambled, no priority, payload only.
  static FrTsPacket* make_packet(FrTsContext* context, int16_t pid, int8_t payload_unit_start_indicator,
                                 uint8_t continuity_counter);
};

// Adaptation field (ISO/IEC 13818-1, 2.4.3.4). The OPCR and the extension's optional parts are
// read but passed over when written; the caller pre-fills the packet with 0xFF, so whatever is
// passed over reads as stuffing.
class FrTsAdaptationField {
 public:
  explicit FrTsAdaptationField(FrTsPacket* packet);
  virtual ~FrTsAdaptationField();
  FrTsAdaptationField(const FrTsAdaptationField&) = delete;
  FrTsAdaptationField& operator=(const FrTsAdaptationField&) = delete;

  virtual int decode(FrStream* stream);
  // Stores adaptation_field_length (and adaptation_field_extension_length) from the parts.
  virtual int encoded_size();
  virtual int encode(FrStream* stream);

  uint8_t adaptation_field_length;
  int8_t discontinuity_indicator;
  int8_t random_access_indicator;
  int8_t elementary_stream_priority_indicator;
  int8_t PCR_flag;
  int8_t OPCR_flag;
  int8_t splicing_point_flag;
  int8_t transport_private_data_flag;
  int8_t adaptation_field_extension_flag;
  int64_t program_clock_reference_base;
  int8_t pcr_reserved;
  int16_t program_clock_reference_extension;
  int64_t original_program_clock_reference_base;
  int8_t opcr_reserved;
  int16_t original_program_clock_reference_extension;
  int8_t splice_countdown;
  uint8_t transport_private_data_length;
  char* private_data;
  uint8_t adaptation_field_extension_length;
  int8_t ltw_flag;
  int8_t piecewise_rate_flag;
  int8_t seamless_splice_flag;
  int8_t extension_reserved;
  int8_t ltw_valid_flag;
  int16_t ltw_offset;
  int piecewise_rate;
  int8_t splice_type;
  int8_t DTS_next_AU_32_30;
  int8_t marker_bit_0;
  int16_t DTS_next_AU_29_15;
  int8_t marker_bit_1;
  int16_t DTS_next_AU_14_0;
  int8_t marker_bit_2;
  // Extension bytes after the parts this field knows.
  int extension_stuffing_count;
  // 0xFF bytes at the end of the field.
  int stuffing_count;
  FrTsPacket* packet;
};

// What a packet carries after its header and adaptation field: a PES header with its
// elementary-stream bytes, or a program table.
class FrTsPayload {
 public:
  explicit FrTsPayload(FrTsPacket* packet);
  virtual ~FrTsPayload();
  FrTsPayload(const FrTsPayload&) = delete;
  FrTsPayload& operator=(const FrTsPayload&) = delete;

  virtual int decode(FrStream* stream, FrTsMessage** message) = 0;
  virtual int encoded_size() = 0;
  virtual int encode(FrStream* stream) = 0;

  FrTsPacket* packet;
};
