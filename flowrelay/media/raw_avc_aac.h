#pragma once

#include <cstdint>
#include <string>

class FrStream;

// What one ADTS header says, and the FLV audio fields derived from it.
struct FrAdtsFrameInfo {
  int8_t protection_absent = 0;
  int aac_object_type = 0;  // 1 main, 2 LC, 3 SSR; 0 none
  int8_t sampling_frequency_index = 0;
  int8_t channel_configuration = 0;
  int16_t frame_length = 0;  // header included
  int8_t sound_format = 0;
  int8_t sound_rate = 0;
  int8_t sound_size = 0;
  int8_t sound_type = 0;
  int8_t aac_packet_type = 0;  // set by the caller: 0 sequence header, 1 raw frame
};

// Annex-B H.264 into NAL units, and the FLV video bodies built from them. Holds no data; the
// bodies it allocates are new[] arrays the caller owns.
class FrRawH264Stream {
 public:
  FrRawH264Stream();
  virtual ~FrRawH264Stream();

  // The next NAL unit without its start code, pointing into the stream's memory; frame null and
  // size 0 at the end of the stream. Leaves the cursor on the next start code.
  virtual int next_annexb_frame(FrStream* stream, char** frame, int* nb_frame);
  virtual bool is_sps_frame(char* frame, int nb_frame);
  virtual bool is_pps_frame(char* frame, int nb_frame);
  virtual int take_sps(char* frame, int nb_frame, std::string& sps);
  virtual int take_pps(char* frame, int nb_frame, std::string& pps);
  // The AVC decoder configuration record, with 4-byte NAL unit lengths. A parameter set longer
  // than its 16-bit length field is refused, 4022 for the SPS and 4023 for the PPS, out unchanged.
  virtual int build_avc_sequence_header(const std::string& sps, const std::string& pps, uint32_t dts, uint32_t pts,
                                        std::string& out);
  virtual int build_length_prefixed_frame(char* frame, int nb_frame, std::string& out);
  virtual int build_flv_video_body(const std::string& video, int8_t frame_type, int8_t avc_packet_type, uint32_t dts,
                                   uint32_t pts, char** flv, int* nb_flv);
};

// ADTS AAC into raw frames, and the FLV audio bodies built from them.
class FrRawAacStream {
 public:
  FrRawAacStream();
  virtual ~FrRawAacStream();

  // One frame without its header; at the end of the stream 0 with the outputs untouched.
  virtual int next_adts_frame(FrStream* stream, char** frame, int* nb_frame, FrAdtsFrameInfo& info);
  // The 2-byte AudioSpecificConfig.
  virtual int build_audio_specific_config(FrAdtsFrameInfo* info, std::string& out);
  virtual int build_flv_audio_body(char* frame, int nb_frame, FrAdtsFrameInfo* info, uint32_t dts, char** flv,
                                   int* nb_flv);
};
