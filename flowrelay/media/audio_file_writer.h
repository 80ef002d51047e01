#pragma once

#include <cstdint>

class FrFileWriter;
class FrStream;

// Writes the AAC of FLV audio tag bodies as an ADTS stream (a .aac file). The caller opens the
// file before attaching it and closes it after the last tag; the sequence header comes first.
class FrAacEncoder {
 public:
  FrAacEncoder();
  virtual ~FrAacEncoder();
  FrAacEncoder(const FrAacEncoder&) = delete;
  FrAacEncoder& operator=(const FrAacEncoder&) = delete;

  virtual int attach_writer(FrFileWriter* fs);
  // A sequence header is learnt and writes nothing; a raw frame goes out behind its ADTS header.
  // The timestamp plays no part.
  virtual int write_audio_tag(int64_t timestamp, char* data, int size);

  FrFileWriter* writer;
  // From the last sequence header.
  int aac_object_type;
  int8_t aac_rate_index;
  int8_t aac_channel_config;
  bool config_seen;
  FrStream* body_stream;
};

// Writes the MP3 of FLV audio tag bodies as an MP3 file behind an empty ID3v2 tag.
class FrMp3Encoder {
 public:
  FrMp3Encoder();
  virtual ~FrMp3Encoder();
  FrMp3Encoder(const FrMp3Encoder&) = delete;
  FrMp3Encoder& operator=(const FrMp3Encoder&) = delete;

  virtual int attach_writer(FrFileWriter* fw);
  // Once, before the first tag.
  virtual int write_file_header();
  virtual int write_audio_tag(int64_t timestamp, char* data, int size);

  FrFileWriter* writer;
  FrStream* body_stream;
};
