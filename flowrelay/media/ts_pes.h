#pragma once

#include <cstdint>

#include "flowrelay/media/ts_packet.h"

// PES packet header (ISO/IEC 13818-1, 2.4.3.6) at the start of a PES message; on every packet of
// an elementary PID it hands the stream bytes to the message that the PID's channel assembles.
// ESCR, ES rate, trick mode, copy info, CRC and the extension's parts are read but passed over
// when written.
class FrTsPayloadPES : public FrTsPayload {
 public:
  explicit FrTsPayloadPES(FrTsPacket* packet);
  ~FrTsPayloadPES() override;

  int decode(FrStream* stream, FrTsMessage** message) override;
  // Stores PES_header_data_length.
  int encoded_size() override;
  int encode(FrStream* stream) override;
  virtual int decode_timestamp(FrStream* stream, int64_t* value);
  // prefix: 2 for a PTS alone, 3 for the PTS of a pair, 1 for its DTS.
  virtual int encode_timestamp(FrStream* stream, int prefix, int64_t value);

  int packet_start_code_prefix;
  uint8_t stream_id;
  // Elementary-stream bytes of the message, 0 when not given or too many for the 16-bit field;
  // the written field also counts the header bytes after it.
  uint16_t PES_packet_length;
  int8_t marker_bits;
  int8_t PES_scrambling_control;
  int8_t PES_priority;
  int8_t data_alignment_indicator;
  int8_t copyright;
  int8_t original_or_copy;
  int8_t PTS_DTS_flags;
  int8_t ESCR_flag;
  int8_t ES_rate_flag;
  int8_t DSM_trick_mode_flag;
  int8_t additional_copy_info_flag;
  int8_t PES_CRC_flag;
  int8_t PES_extension_flag;
  uint8_t PES_header_data_length;
  int64_t PTS;
  int64_t DTS;
  int64_t ESCR_base;
  int16_t ESCR_extension;
  int ES_rate;
  int8_t trick_mode_control;
  int8_t trick_mode_value;
  int8_t additional_copy_info;
  int16_t previous_PES_packet_CRC;
  int8_t PES_private_data_flag;
  int8_t pack_header_field_flag;
  int8_t program_packet_sequence_counter_flag;
  int8_t P_STD_buffer_flag;
  int8_t extension_reserved;
  int8_t PES_extension_flag_2;
  char* PES_private_data;
  uint8_t pack_field_length;
  char* pack_field;
  int8_t program_packet_sequence_counter;
  int8_t MPEG1_MPEG2_identifier;
  int8_t original_stuff_length;
  int8_t P_STD_buffer_scale;
  int16_t P_STD_buffer_size;
  uint8_t PES_extension_field_length;
  char* PES_extension_field;
  int stuffing_count;
  int bytes_taken;
  int filler_count;

 private:
  // Bytes of the parts after PES_header_data_length that the flags announce, the extension's
  // inner parts left out.
  int flagged_parts_size();
  // Bytes of the extension's inner parts.
  int extension_parts_size();
};
