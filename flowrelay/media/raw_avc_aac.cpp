/*
 * Splits Annex-B H.264 and ADTS AAC byte streams into single frames and packs them into the bodies
 * that FLV tags carry. Each call on a FrStream yields one frame and leaves the cursor behind it.
 * Frames point into the stream's memory, while the strings and bodies built from them are copies.
 * For AAC, the FrAdtsFrameInfo filled by the parser is the input of both audio builders. Neither
 * class keeps state between calls.
 */
#include "flowrelay/media/raw_avc_aac.h"

#include <cstring>

#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/sniff.h"
#include "flowrelay/media/stream.h"
#include "share/sps/aac_config.h"

namespace {

// The 1 + 1 + 2 + 3 bytes that next_adts_frame reads before the optional CRC.
constexpr int kAdtsFixedHeader = 7;
constexpr int kAdtsCrc = 2;

char* cursor(FrStream* s) { return s->base_ptr() + s->offset(); }

int remaining(FrStream* s) { return s->total_size() - s->offset(); }

}  // namespace

FrRawH264Stream::FrRawH264Stream() = default;

FrRawH264Stream::~FrRawH264Stream() = default;

int FrRawH264Stream::next_annexb_frame(FrStream* stream, char** frame, int* nb_frame) {
  *frame = nullptr;
  *nb_frame = 0;
  if (stream->empty()) return 0;

  int start_code_size = 0;
  if (!fr_stream_at_annexb_start_code(stream, &start_code_size)) return ERROR_RAW_NOT_ANNEXB;
  // Start codes vary in length with their leading zeros, so the measured size is skipped, not a
  // constant.
  stream->advance(start_code_size);

  *frame = cursor(stream);
  *nb_frame = fr_annexb_unit_size(*frame, remaining(stream));
  stream->advance(*nb_frame);
  return 0;
}

// The low five bits of the first byte are the NAL unit type, so 0x67 and 0x27 both count as an
// SPS.
bool FrRawH264Stream::is_sps_frame(char* frame, int nb_frame) {
  fr_assert(nb_frame > 0);
  return (frame[0] & 0x1F) == 7;
}

bool FrRawH264Stream::is_pps_frame(char* frame, int nb_frame) {
  fr_assert(nb_frame > 0);
  return (frame[0] & 0x1F) == 8;
}

// A unit of 3 bytes or fewer returns 0 and leaves sps as it was, so success alone does not show
// that sps was set. build_avc_sequence_header asserts at least 4 bytes because it reads sps[3].
int FrRawH264Stream::take_sps(char* frame, int nb_frame, std::string& sps) {
  if (nb_frame <= 3) return 0;
  sps.assign(frame, static_cast<size_t>(nb_frame));
  return sps.empty() ? ERROR_RAW_SPS_EMPTY : 0;
}

// Unlike take_sps, an empty unit clears pps and is an error, so no earlier PPS stays behind.
int FrRawH264Stream::take_pps(char* frame, int nb_frame, std::string& pps) {
  if (nb_frame > 0) {
    pps.assign(frame, static_cast<size_t>(nb_frame));
  } else {
    pps.clear();
  }
  return pps.empty() ? ERROR_RAW_PPS_EMPTY : 0;
}

int FrRawH264Stream::build_avc_sequence_header(const std::string& sps, const std::string& pps, uint32_t, uint32_t,
                                               std::string& out) {
  fr_assert((int)sps.length() >= 4);
  const size_t n = sps.length();
  const size_t m = pps.length();
  // The record holds each length in 16 bits.
  if (n > 0xFFFF) return ERROR_RAW_SPS_EMPTY;
  if (m > 0xFFFF) return ERROR_RAW_PPS_EMPTY;
  // The 11 fixed bytes are 6 of header, 2 of SPS length, 1 of PPS count and 2 of PPS length. With
  // n = 10 and m = 4 the record has 25 bytes: PPS count at 18, its length at 19, its data at 21.
  out.assign(11 + n + m, '\0');
  char* p = &out[0];
  p[0] = 0x01;
  // sps[0] is the NAL header byte, so the profile is at index 1 and the level at index 3.
  p[1] = sps[1];
  p[2] = 0x00;
  p[3] = sps[3];
  // Reserved bits are written as 0; lengthSizeMinusOne 3 and one SPS.
  p[4] = 0x03;
  p[5] = 0x01;
  fr_put_be(p + 6, static_cast<uint32_t>(n), 2);
  std::memcpy(p + 8, sps.data(), n);
  p[8 + n] = 0x01;
  fr_put_be(p + 9 + n, static_cast<uint32_t>(m), 2);
  if (m > 0) std::memcpy(p + 11 + n, pps.data(), m);
  return 0;
}

// The 4-byte length must agree with the lengthSizeMinusOne of 3 in the sequence header. A 5-byte
// unit becomes 9 bytes that begin 00 00 00 05.
int FrRawH264Stream::build_length_prefixed_frame(char* frame, int nb_frame, std::string& out) {
  fr_assert(nb_frame >= 0);
  out.assign(static_cast<size_t>(nb_frame) + 4, '\0');
  fr_put_be(&out[0], static_cast<uint32_t>(nb_frame), 4);
  if (nb_frame > 0) std::memcpy(&out[4], frame, static_cast<size_t>(nb_frame));
  return 0;
}

int FrRawH264Stream::build_flv_video_body(const std::string& video, int8_t frame_type, int8_t avc_packet_type,
                                          uint32_t dts, uint32_t pts, char** flv, int* nb_flv) {
  const int size = static_cast<int>(video.length()) + 5;
  char* body = new char[size];
  body[0] = static_cast<char>((frame_type << 4) | 7);
  body[1] = static_cast<char>(avc_packet_type);
  // The composition time offset: dts 1000 and pts 1080 give 80, written 00 00 50. The subtraction
  // is unsigned, so a pts below dts wraps and the mask leaves its 24-bit two's complement.
  fr_put_be(body + 2, (pts - dts) & 0xFFFFFF, 3);
  if (!video.empty()) std::memcpy(body + 5, video.data(), video.length());
  *flv = body;
  *nb_flv = size;
  return 0;
}

FrRawAacStream::FrRawAacStream() = default;

FrRawAacStream::~FrRawAacStream() = default;

int FrRawAacStream::next_adts_frame(FrStream* stream, char** frame, int* nb_frame, FrAdtsFrameInfo& info) {
  if (stream->empty()) return 0;

  const int header_start = stream->offset();
  if (!stream->require(kAdtsFixedHeader)) return ERROR_RAW_ADTS_SHORT;
  if (!fr_stream_at_adts_sync(stream)) return ERROR_RAW_NOT_ADTS;

  stream->read_int8();
  const int8_t protection_absent = static_cast<int8_t>(stream->read_int8() & 0x01);
  // The reader returns a signed value; the unsigned cast keeps sign bits out of the shifts below.
  const uint16_t w = static_cast<uint16_t>(stream->read_int16_be());
  const int profile = (w >> 14) & 0x03;
  const int rate_index = (w >> 10) & 0x0F;
  const int channels = (w >> 6) & 0x07;
  const uint32_t v = static_cast<uint32_t>(stream->read_int24_be());
  // The 13-bit length has its top 2 bits in w and its other 11 at the top of v. With w = 0x5080
  // and v = 0x2E7FFC it is 371, beside profile 1, rate index 4 and 2 channels.
  const int frame_length = static_cast<int>(((w & 0x03u) << 11) | ((v >> 13) & 0x7FF));

  if (!protection_absent) {
    if (!stream->require(kAdtsCrc)) return ERROR_RAW_ADTS_SHORT;
    stream->advance(kAdtsCrc);
  }

  // Measured from the cursor, so it is 7 without a CRC and 9 with one.
  const int header_size = stream->offset() - header_start;
  // A length below the header would make the raw size negative.
  if (frame_length < header_size) return ERROR_RAW_ADTS_SHORT;
  const int raw_size = frame_length - header_size;
  // The whole frame must be present before info or the outputs are touched; on this error the
  // cursor is already past the header.
  if (!stream->require(raw_size)) return ERROR_RAW_ADTS_SHORT;

  info.protection_absent = protection_absent;
  info.aac_object_type = fr_aac_profile_to_object_type(profile);
  info.sampling_frequency_index = static_cast<int8_t>(rate_index);
  info.channel_configuration = static_cast<int8_t>(channels);
  info.frame_length = static_cast<int16_t>(frame_length);
  info.sound_format = FrCodecAudioAAC;
  // Only rates the FLV field names exactly: the AudioSpecificConfig builder reads 1 to 3 as
  // those rates, and receivers take the rate from the configuration anyway.
  const int code = fr_aac_rate_index_to_flv_sound_rate(rate_index);
  info.sound_rate = static_cast<int8_t>(code < 0 ? 0 : code);
  info.sound_size = 1;
  info.sound_type = static_cast<int8_t>(channels >= 2 ? 1 : 0);

  *frame = cursor(stream);
  *nb_frame = raw_size;
  stream->advance(raw_size);
  return 0;
}

int FrRawAacStream::build_audio_specific_config(FrAdtsFrameInfo* info, std::string& out) {
  if (info->aac_object_type == 0) return ERROR_RAW_AAC_CONFIG;

  int index = info->sampling_frequency_index & 0x0F;
  // Sound rates 1, 2 and 3 replace the index with the MPEG-4 index for 11025, 22050 and 44100 Hz.
  // With 0 the index from the ADTS header stands, for example 3 for 48000 Hz.
  if (info->sound_rate == 1) index = 10;
  if (info->sound_rate == 2) index = 7;
  if (info->sound_rate == 3) index = 4;

  BYTE config[2];
  AAC_MakeConfig(info->aac_object_type & 0x1F, index, info->channel_configuration & 0x0F, config);
  out.assign(1, static_cast<char>(config[0]));
  // An explicit frequency would follow in 24 more bits; this system writes none.
  if (index == 15) return ERROR_RAW_AAC_CONFIG;
  out.push_back(static_cast<char>(config[1]));
  return 0;
}

int FrRawAacStream::build_flv_audio_body(char* frame, int nb_frame, FrAdtsFrameInfo* info, uint32_t, char** flv,
                                         int* nb_flv) {
  fr_assert(nb_frame >= 0);
  const bool aac = info->sound_format == FrCodecAudioAAC;
  const int size = nb_frame + 1 + (aac ? 1 : 0);
  char* body = new char[size];
  // Format 10, rate 3, size 1 and type 1 pack to 0xAF. Each field is masked to its own bits so
  // that none spills into a neighbour.
  body[0] = static_cast<char>(((info->sound_format << 4) & 0xF0) | ((info->sound_rate << 2) & 0x0C) |
                              ((info->sound_size << 1) & 0x02) | (info->sound_type & 0x01));
  char* p = body + 1;
  // Only AAC has this second header byte, which is why size depends on the format; the caller sets
  // aac_packet_type beforehand.
  if (aac) *p++ = static_cast<char>(info->aac_packet_type);
  if (nb_frame > 0) std::memcpy(p, frame, static_cast<size_t>(nb_frame));
  *flv = body;
  *nb_flv = size;
  return 0;
}
