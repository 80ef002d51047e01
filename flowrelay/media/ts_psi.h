#pragma once

#include <cstdint>
#include <vector>

#include "flowrelay/media/ts_packet.h"

// stream_type of a PMT entry (ISO/IEC 13818-1, table 2-34, and the common private ones).
enum FrTsStream {
  FrTsStreamNone = 0x00,
  FrTsStreamAudioMp3 = 0x04,
  FrTsStreamAudioAAC = 0x0F,
  FrTsStreamVideoMpeg4 = 0x10,
  FrTsStreamVideoH264 = 0x1B,
  FrTsStreamAudioAc3 = 0x81,
  FrTsStreamAudioDts = 0x8A,
};

constexpr int TS_TABLE_ID_PAT = 0x00;
constexpr int TS_TABLE_ID_PMT = 0x02;

// A program-specific information section (ISO/IEC 13818-1, 2.4.4) that fits in its packet, with
// its CRC_32. Reading and writing a table register its PIDs with the packet's context.
class FrTsPayloadPSI : public FrTsPayload {
 public:
  explicit FrTsPayloadPSI(FrTsPacket* packet);
  ~FrTsPayloadPSI() override;

  // Never sets *message.
  int decode(FrStream* stream, FrTsMessage** message) override;
  // Stores section_length.
  int encoded_size() override;
  int encode(FrStream* stream) override;
  virtual int body_size() = 0;
  virtual int encode_body(FrStream* stream) = 0;
  virtual int decode_body(FrStream* stream) = 0;

  int8_t pointer_field;
  int table_id;
  int8_t section_syntax_indicator;
  int8_t zero_bit;
  int8_t section_reserved;
  // Bytes after the field, CRC_32 included.
  uint16_t section_length;
  int CRC_32;
};

class FrTsPayloadPATProgram {
 public:
  explicit FrTsPayloadPATProgram(int16_t program_number = 0, int16_t program_map_PID = 0);
  virtual ~FrTsPayloadPATProgram();

  virtual int decode(FrStream* stream);
  virtual int encoded_size();
  virtual int encode(FrStream* stream);

  int16_t program_number;
  int8_t reserved;
  int16_t program_map_PID;
};

// Program association table, on PID 0.
class FrTsPayloadPAT : public FrTsPayloadPSI {
 public:
  explicit FrTsPayloadPAT(FrTsPacket* packet);
  ~FrTsPayloadPAT() override;

  int body_size() override;
  int encode_body(FrStream* stream) override;
  int decode_body(FrStream* stream) override;

  uint16_t transport_stream_id;
  int8_t reserved;
  int8_t version_number;
  int8_t current_next_indicator;
  uint8_t section_number;
  uint8_t last_section_number;
  std::vector<FrTsPayloadPATProgram*> programs;
};

class FrTsPayloadPMTESInfo {
 public:
  FrTsPayloadPMTESInfo(int stream_type, int16_t elementary_PID);
  virtual ~FrTsPayloadPMTESInfo();
  FrTsPayloadPMTESInfo(const FrTsPayloadPMTESInfo&) = delete;
  FrTsPayloadPMTESInfo& operator=(const FrTsPayloadPMTESInfo&) = delete;

  virtual int decode(FrStream* stream);
  virtual int encoded_size();
  virtual int encode(FrStream* stream);

  int stream_type;
  int8_t pid_reserved;
  int16_t elementary_PID;
  int8_t es_info_reserved;
  int16_t ES_info_length;
  char* ES_info;
};

// Program map table: the elementary streams of one program.
class FrTsPayloadPMT : public FrTsPayloadPSI {
 public:
  explicit FrTsPayloadPMT(FrTsPacket* packet);
  ~FrTsPayloadPMT() override;

  int body_size() override;
  int encode_body(FrStream* stream) override;
  int decode_body(FrStream* stream) override;

  uint16_t program_number;
  int8_t version_reserved;
  int8_t version_number;
  int8_t current_next_indicator;
  uint8_t section_number;
  uint8_t last_section_number;
  int8_t pcr_pid_reserved;
  int16_t PCR_PID;
  int8_t info_length_reserved;
  uint16_t program_info_length;
  char* program_info;
  std::vector<FrTsPayloadPMTESInfo*> streams;
};
