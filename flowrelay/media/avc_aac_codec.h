#pragma once

#include <cstdint>
#include <string>

class FrStream;

// FLV sound formats the demultiplexer tells apart.
constexpr int FrCodecAudioMP3 = 2;
constexpr int FrCodecAudioAAC = 10;

constexpr int FR_CODEC_MAX_SAMPLE_UNITS = 128;

// One NAL unit or audio frame inside the caller's tag body; the body stays the caller's.
class FrCodecSampleUnit {
 public:
  FrCodecSampleUnit();
  virtual ~FrCodecSampleUnit();

  int length;
  char* data;
};

// One demultiplexed FLV audio or video body.
class FrCodecSample {
 public:
  FrCodecSample();
  virtual ~FrCodecSample();

  void reset_fields();
  int append_unit(char* data, int length);

  int unit_count;
  FrCodecSampleUnit units[FR_CODEC_MAX_SAMPLE_UNITS];
  bool is_video;
  int composition_time;
  int frame_type;
  int avc_packet_type;
  bool has_idr_unit;
  bool has_aud_unit;
  bool has_sps_pps_unit;
  int first_unit_type;
  int acodec;
  int sound_rate;
  int sound_size;
  int sound_type;
  int aac_packet_type;
};

// Splits FLV audio and video tag bodies into codec samples and keeps the last sequence headers
// (and what they say) for the life of the stream.
class FrAvcAacCodec {
 public:
  FrAvcAacCodec();
  virtual ~FrAvcAacCodec();
  FrAvcAacCodec(const FrAvcAacCodec&) = delete;
  FrAvcAacCodec& operator=(const FrAvcAacCodec&) = delete;

  virtual bool has_avc_config();
  virtual bool has_aac_config();
  virtual int demux_audio(char* data, int size, FrCodecSample* sample);
  // After demux_audio answered ERROR_CODEC_AUDIO_MP3 for the same body.
  virtual int demux_mp3(char* data, int size, FrCodecSample* sample);
  virtual int demux_video(char* data, int size, FrCodecSample* sample);
  virtual int demux_nalus(FrStream* stream, FrCodecSample* sample);
  virtual int parse_audio_specific_config(char* data, int size);
  virtual int parse_avc_decoder_config(FrStream* stream);
  virtual int parse_sps_nal();
  virtual int parse_sps_rbsp(char* rbsp, int nb_rbsp);
  virtual int demux_annexb(FrStream* stream, FrCodecSample* sample);
  virtual int demux_length_prefixed(FrStream* stream, FrCodecSample* sample);

  FrStream* stream;
  int picture_width;
  int picture_height;
  int video_codec;
  int audio_codec;
  int profile_idc;
  int level_idc;
  int8_t NAL_unit_length;
  uint16_t sps_length;
  char* sps_data;
  uint16_t pps_length;
  char* pps_data;
  // 0 undetermined, 1 Annex-B, 2 length-prefixed.
  int nalu_format;
  int aac_object_type;
  uint8_t aac_rate_index;
  uint8_t aac_channel_config;
  int avc_config_length;
  char* avc_config_data;
  int aac_config_length;
  char* aac_config_data;
  bool sps_parse_enabled;
};

// Predicates on FLV tag bodies; all false for an empty body.
class FrFlvCodec {
 public:
  virtual ~FrFlvCodec();

  static bool body_is_keyframe(char* data, int size);
  static bool body_is_avc(char* data, int size);
  static bool body_is_avc_sequence_header(char* data, int size);
  static bool body_is_aac(char* data, int size);
  static bool body_is_aac_sequence_header(char* data, int size);
  static bool body_is_valid_video(char* data, int size);

 private:
  FrFlvCodec() = default;
};

// ADTS profile <-> AAC object type (profile = object type - 1 for Main, LC and SSR).
int fr_aac_profile_to_object_type(int profile);
int fr_aac_object_type_to_profile(int object_type);

// FLV sound-rate code of an AAC sampling-frequency index, for the rates the code names exactly
// (11025, 22050 and 44100 Hz); -1 for every other index.
int fr_aac_rate_index_to_flv_sound_rate(int rate_index);

// Bytes from data up to the next Annex-B start code (its first zero byte), or size when no start
// code follows: what a byte-by-byte walk with fr_stream_at_annexb_start_code stops at.
int fr_annexb_unit_size(const char* data, int size);

std::string fr_codec_video_name(int codec_id);
std::string fr_codec_audio_name(int sound_format);
std::string fr_codec_aac_profile_name(int profile);
std::string fr_codec_aac_object_name(int object_type);
std::string fr_codec_avc_profile_name(int profile_idc);
std::string fr_codec_avc_level_name(int level_idc);
std::string fr_codec_avc_nalu_name(int nal_unit_type);
