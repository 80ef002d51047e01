/*
 * Turns the bodies of FLV audio and video tags into the units of an FrCodecSample and learns the
 * codec settings on the way. demux_audio and demux_video attach a body to the codec's one shared
 * stream, read its head bytes, then either keep a sequence header or append units that point into
 * the body. A sequence header has to come first: frames that arrive before it are dropped with a
 * warning and reported as success. For H.264, the SPS in that header is read for the picture size,
 * and frames are split by length prefixes or by Annex-B start codes, whichever the bodies seen so
 * far have shown. The free functions at the end keep no state; they test single tag bodies and map
 * codec numbers to names or to other numbers.
 */
#include "flowrelay/media/avc_aac_codec.h"

#include <climits>
#include <cstring>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/sniff.h"
#include "flowrelay/media/stream.h"
#include "share/sps/nal_bit_reader.h"

namespace {

// Codec id in the low four bits of a video body's first byte; the frame type sits in the high
// four.
constexpr int kFlvVideoAvc = 7;
constexpr int kFlvVideoInfoFrame = 5;
constexpr int kAvcSequenceHeader = 0;
constexpr int kAvcNalus = 1;
constexpr int kAacSequenceHeader = 0;
constexpr int kAacRawFrame = 1;
constexpr int kNalSps = 7;

// A fresh copy of the bytes, replacing (and releasing) the old one.
void replace_copy(char*& target, const char* from, int size) {
  // The old copy goes before the new bytes are read, so from must not point into target.
  delete[] target;
  target = new char[size];
  std::memcpy(target, from, static_cast<size_t>(size));
}

// The next unread byte. The pointer goes straight into sample units, so it has to be taken before
// the stream advances past the unit.
char* cursor(FrStream* s) { return s->base_ptr() + s->offset(); }

int remaining(FrStream* s) { return s->total_size() - s->offset(); }

// The NAL units of a length-prefixed body, 1, 2 or 4 bytes of length each. With no sample the
// units are only walked: the result then says whether the bytes parse whole, without records.
int walk_length_prefixed(FrStream* stream, int nal_unit_length, FrCodecSample* sample) {
  const bool quiet = sample == nullptr;
  int ret = ERROR_CODEC_DECODE;
  // nal_unit_length is the width minus one, as the configuration record stores it: 0, 1 and 3
  // stand for 1, 2 and 4 bytes. The value 2 would mean three bytes, which H.264 does not allow.
  if (nal_unit_length == 2 || nal_unit_length < 0 || nal_unit_length > 3) {
    if (!quiet) fr_error("avc decode NALU size failed. ret=%d", ret);
    return ret;
  }
  const int width = nal_unit_length + 1;
  const int n = remaining(stream);
  int consumed = 0;
  // The walk succeeds only if the last unit ends exactly at the end of the body. With 4-byte
  // lengths and 20 bytes, two units of 6 bytes take 10 each and parse whole; one or two bytes more
  // would fail at the next length.
  while (consumed < n) {
    if (!stream->require(width)) {
      if (!quiet) fr_error("avc decode NALU size failed. ret=%d", ret);
      return ret;
    }
    int length;
    if (width == 1) {
      length = stream->read_int8();
    } else if (width == 2) {
      length = stream->read_int16_be();
    } else {
      length = stream->read_int32_be();
    }
    if (length < 0) {
      if (!quiet) fr_error("maybe stream is AnnexB format. ret=%d", ret);
      return ret;
    }
    if (!stream->require(length)) {
      if (!quiet) fr_error("avc decode NALU data failed. ret=%d", ret);
      return ret;
    }
    if (sample != nullptr) {
      // Units are appended as they are met, so when a later length breaks, the earlier units are
      // already in the sample although an error is returned.
      const int appended = sample->append_unit(cursor(stream), length);
      if (appended != 0) {
        fr_error("avc add video sample failed. ret=%d", appended);
        return appended;
      }
    }
    stream->advance(length);
    consumed += width + length;
  }
  return 0;
}

// Whether the body's units parse whole with lengths of that width, without records.
bool parses_as_length_prefixed(FrStream* stream, int nal_unit_length) {
  // A stream of its own over the same bytes, so that the trial leaves the caller's position alone
  // and the real demux starts at the same byte.
  FrStream probe;
  if (probe.attach(cursor(stream), remaining(stream)) != 0) return false;
  return walk_length_prefixed(&probe, nal_unit_length, nullptr) == 0;
}

// One parameter-set entry of the decoder configuration record: a count of exactly one, a
// 16-bit length and the unit, which replaces the kept copy.
int read_parameter_set(FrStream* s, const char* name, uint16_t& length, char*& data) {
  int ret = ERROR_CODEC_DECODE;
  // The upper three bits of the SPS count byte are reserved and usually set, so 0xE1 has to read
  // as a count of 1.
  if (!s->require(1) || (s->read_int8() & 0x1F) != 1) {
    fr_error("avc decode sequenc header %s failed. ret=%d", name, ret);
    return ret;
  }
  if (!s->require(2)) {
    fr_error("avc decode sequenc header %s size failed. ret=%d", name, ret);
    return ret;
  }
  // Unsigned, so that a size of 32768 or more does not turn negative.
  const uint16_t size = static_cast<uint16_t>(s->read_int16_be());
  if (!s->require(size)) {
    fr_error("avc decode sequenc header %s data failed. ret=%d", name, ret);
    return ret;
  }
  // An empty unit sets the length to 0 but leaves the old copy allocated; readers must go by the
  // length, not by the pointer.
  length = size;
  if (size > 0) {
    replace_copy(data, cursor(s), size);
    s->advance(size);
  }
  return 0;
}

// Exp-Golomb codes read as unsigned consume the same bits as signed ones.
int read_se(FrBitStream* bits, int& v) {
  int k = 0;
  int ret = fr_read_exp_golomb_ue(bits, k);
  if (ret != 0) return ret;
  // The codes 1, 2, 3, 4 stand for 1, -1, 2, -2: odd ones are positive, even ones zero or
  // negative.
  v = k & 1 ? (k + 1) / 2 : -(k / 2);
  return 0;
}

// Walks the delta_scale codes of one scaling list present in the SPS (H.264 7.3.2.1.1.1).
int skip_scaling_list(FrBitStream* bits, int size) {
  int last = 8;
  int next = 8;
  // A next of 0 ends the list early: the remaining entries repeat the last scale and have no codes
  // in the stream. Reading on would eat the bits of the following field.
  for (int j = 0; j < size && next != 0; j++) {
    int delta = 0;
    int ret = read_se(bits, delta);
    if (ret != 0) return ret;
    // The second modulo keeps the result in 0 to 255 for negative sums, since % keeps the sign in
    // C++: last 8 and delta -10 give -2, then 254.
    next = ((last + delta) % 256 + 256) % 256;
    if (next != 0) last = next;
  }
  return 0;
}

// In these profiles the SPS carries chroma format, bit depths and scaling lists right after its
// id. A wrong answer here shifts every later field, and so the picture size.
bool profile_has_chroma_info(int profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
      return true;
    default:
      return false;
  }
}

}  // namespace

FrCodecSampleUnit::FrCodecSampleUnit() : length(0), data(nullptr) {}

// Frees nothing: data points into a buffer that the unit does not own.
FrCodecSampleUnit::~FrCodecSampleUnit() = default;

FrCodecSample::FrCodecSample() { reset_fields(); }

FrCodecSample::~FrCodecSample() = default;

// The starting values of acodec, sound_rate, sound_size and sound_type are one past what their 4,
// 2, 1 and 1 header bits can hold, so a field that was not read can be told from one that was. Old
// entries in units are left as they are; unit_count says how many count.
void FrCodecSample::reset_fields() {
  unit_count = 0;
  is_video = false;
  composition_time = 0;
  frame_type = 0;
  avc_packet_type = 3;
  has_idr_unit = false;
  has_aud_unit = false;
  has_sps_pps_unit = false;
  first_unit_type = 0;
  acodec = 16;
  sound_rate = 4;
  sound_size = 2;
  sound_type = 2;
  aac_packet_type = 2;
}

// Stores the pointer and not the bytes, so the tag body must outlive the use of the sample.
// is_video has to be set before the first unit, because the NAL flags are gathered here; the demux
// methods do so as their first step.
int FrCodecSample::append_unit(char* data, int length) {
  int ret = ERROR_CODEC_DECODE;
  if (unit_count >= FR_CODEC_MAX_SAMPLE_UNITS) {
    fr_error("hls decode samples error, exceed the max count: %d, ret=%d", FR_CODEC_MAX_SAMPLE_UNITS, ret);
    return ret;
  }
  FrCodecSampleUnit& unit = units[unit_count++];
  unit.data = data;
  unit.length = length;

  if (is_video && length > 0) {
    // The type is the low five bits of the NAL header: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS),
    // 0x65 gives 5 (IDR). Empty units count towards unit_count but have no type.
    const int type = data[0] & 0x1F;
    if (type == 5) has_idr_unit = true;
    if (type == 7 || type == 8) has_sps_pps_unit = true;
    if (type == 9) has_aud_unit = true;
    // 0 stands for none yet, so this keeps the first unit type that is not 0.
    if (first_unit_type == 0) first_unit_type = type;
  }
  return 0;
}

// Two starting values act as markers. aac_rate_index 15 means that no AAC configuration has been
// read, which demux_audio tests. nalu_format is 0 while the form of the video bodies is unknown, 1
// once Annex-B is learned and 2 once length prefixes are.
FrAvcAacCodec::FrAvcAacCodec()
    : stream(new FrStream()),
      picture_width(0),
      picture_height(0),
      video_codec(0),
      audio_codec(0),
      profile_idc(0),
      level_idc(0),
      NAL_unit_length(0),
      sps_length(0),
      sps_data(nullptr),
      pps_length(0),
      pps_data(nullptr),
      nalu_format(0),
      aac_object_type(0),
      aac_rate_index(15),
      aac_channel_config(0),
      avc_config_length(0),
      avc_config_data(nullptr),
      aac_config_length(0),
      aac_config_data(nullptr),
      sps_parse_enabled(true) {}

// The codec owns its stream and the four copies; those never filled are null, which delete[]
// accepts.
FrAvcAacCodec::~FrAvcAacCodec() {
  delete[] sps_data;
  delete[] pps_data;
  delete[] avc_config_data;
  delete[] aac_config_data;
  delete stream;
}

// The length decides: an empty sequence header sets it to 0 while the earlier buffer stays
// allocated, and frames are then dropped until a new header arrives.
bool FrAvcAacCodec::has_avc_config() { return avc_config_length > 0 && avc_config_data != nullptr; }

bool FrAvcAacCodec::has_aac_config() { return aac_config_length > 0 && aac_config_data != nullptr; }

// Fills the sample's sound fields and appends at most one unit, the raw AAC frame. A null or empty
// body is success without a unit. For MP3 it returns ERROR_CODEC_AUDIO_MP3 as a signal, and the
// caller passes the same body and sample on to demux_mp3.
int FrAvcAacCodec::demux_audio(char* data, int size, FrCodecSample* sample) {
  int ret = 0;
  sample->is_video = false;
  if (data == nullptr || size <= 0) {
    fr_trace("no audio present, ignore it.");
    return 0;
  }
  if ((ret = stream->attach(data, size)) != 0) return ret;

  ret = ERROR_CODEC_DECODE;
  if (!stream->require(1)) {
    fr_error("aac decode sound_format failed. ret=%d", ret);
    return ret;
  }
  // Four bits of format, two of rate, one of sample size, one of channels: 0xAF splits into 10
  // (AAC), 3, 1 and 1.
  const uint8_t head = static_cast<uint8_t>(stream->read_int8());
  const int sound_format = (head >> 4) & 0x0F;
  audio_codec = sound_format;
  sample->acodec = sound_format;
  sample->sound_rate = (head >> 2) & 0x03;
  sample->sound_size = (head >> 1) & 0x01;
  sample->sound_type = head & 0x01;

  // Returned after acodec is set, which demux_mp3 asserts.
  if (sound_format == FrCodecAudioMP3) return ERROR_CODEC_AUDIO_MP3;
  if (sound_format != FrCodecAudioAAC) {
    fr_error("aac only support mp3/aac codec. actual=%d, ret=%d", sound_format, ret);
    return ret;
  }

  if (!stream->require(1)) {
    fr_error("aac decode aac_packet_type failed. ret=%d", ret);
    return ret;
  }
  const int packet_type = static_cast<uint8_t>(stream->read_int8());
  sample->aac_packet_type = packet_type;

  if (packet_type == kAacSequenceHeader) {
    // Set even when nothing follows the packet type; the 0 then makes has_aac_config() false.
    aac_config_length = remaining(stream);
    if (aac_config_length > 0) {
      replace_copy(aac_config_data, cursor(stream), aac_config_length);
      if ((ret = parse_audio_specific_config(aac_config_data, aac_config_length)) != 0) return ret;
    }
  } else if (packet_type == kAacRawFrame) {
    if (!has_aac_config()) {
      // ret still holds ERROR_CODEC_DECODE from above and must be cleared, or the dropped frame
      // would be reported as a failure.
      ret = 0;
      fr_warn("aac ignore type=%d for no sequence header. ret=%d", packet_type, ret);
      return ret;
    }
    if ((ret = sample->append_unit(cursor(stream), remaining(stream))) != 0) {
      fr_error("aac add sample failed. ret=%d", ret);
      return ret;
    }
  }

  // The learned configuration overrides the rate bits of the tag where FLV has a code for it:
  // index 4 (44100 Hz) gives 3. For index 3 (48000 Hz) there is none, and the tag's own bits stay.
  if (aac_rate_index != 15) {
    const int code = fr_aac_rate_index_to_flv_sound_rate(aac_rate_index);
    if (code >= 0) sample->sound_rate = code;
  }
  return 0;
}

// Call it after demux_audio has filled the same sample. Everything behind the head byte becomes
// one unit; a body of just that byte holds no audio and is success.
int FrAvcAacCodec::demux_mp3(char* data, int size, FrCodecSample* sample) {
  fr_assert(sample->acodec == FrCodecAudioMP3);
  if (data == nullptr || size <= 1) {
    fr_trace("no mp3 audio present, ignore it.");
    return 0;
  }
  int ret = sample->append_unit(data + 1, size - 1);
  if (ret != 0) {
    fr_error("audio codec add mp3 sample failed. ret=%d", ret);
    return ret;
  }
  return 0;
}

// Reads the head byte and the four bytes behind it, then hands the rest to the configuration
// parser or to the NAL splitter. Other packet types, such as the end of sequence, are success
// without units.
int FrAvcAacCodec::demux_video(char* data, int size, FrCodecSample* sample) {
  int ret = 0;
  sample->is_video = true;
  if (data == nullptr || size <= 0) {
    fr_trace("no video present, ignore it.");
    return 0;
  }
  if ((ret = stream->attach(data, size)) != 0) return ret;

  ret = ERROR_CODEC_DECODE;
  if (!stream->require(1)) {
    fr_error("avc decode frame_type failed. ret=%d", ret);
    return ret;
  }
  const uint8_t head = static_cast<uint8_t>(stream->read_int8());
  // For 0x17 the frame type is 1 (keyframe) and the codec id 7 (AVC).
  sample->frame_type = (head >> 4) & 0x0F;
  const int codec_id = head & 0x0F;

  // Tested before the codec id, so an info frame is skipped whatever codec it names. ret has to be
  // cleared, as it holds the decode error by now.
  if (sample->frame_type == kFlvVideoInfoFrame) {
    ret = 0;
    fr_warn("avc igone the info frame, ret=%d", ret);
    return ret;
  }
  if (codec_id != kFlvVideoAvc) {
    fr_error("avc only support video h.264/avc codec. actual=%d, ret=%d", codec_id, ret);
    return ret;
  }
  video_codec = codec_id;

  // One byte of packet type and three of composition time.
  if (!stream->require(4)) {
    fr_error("avc decode avc_packet_type failed. ret=%d", ret);
    return ret;
  }
  sample->avc_packet_type = static_cast<uint8_t>(stream->read_int8());
  sample->composition_time = stream->read_int24_be();

  if (sample->avc_packet_type == kAvcSequenceHeader) return parse_avc_decoder_config(stream);
  if (sample->avc_packet_type == kAvcNalus) return demux_nalus(stream, sample);
  return 0;
}

// Splits a body of NAL units into the sample, choosing between the two forms by the tests below
// and by what earlier bodies taught. Needs NAL_unit_length from the sequence header.
int FrAvcAacCodec::demux_nalus(FrStream* s, FrCodecSample* sample) {
  int ret = 0;
  if (!has_avc_config()) {
    fr_warn("avc ignore type=%d for no sequence header. ret=%d", kAvcNalus, ret);
    return ret;
  }
  // An empty body shows neither form.
  if (s->empty()) return demux_length_prefixed(s, sample);

  // A body may parse whole both ways: a length of 256 to 511 begins with 00 00 01, and an Annex-B
  // unit behind a 3-byte start code can be just as long as 00 00 01 and its header byte say.
  // Only a body that one form alone reads teaches that form; the others are read in the form
  // learned, FLV's own length prefixes while there is none.
  const bool annexb = fr_stream_at_annexb_start_code(s, nullptr);
  const bool prefixed = parses_as_length_prefixed(s, NAL_unit_length);
  // Take a unit of 300 bytes behind a 4-byte length: 00 00 01 2C also looks like a start code, so
  // both tests hold. With nalu_format 1 it is read as Annex-B, with 0 or 2 by its length.
  if (annexb && (!prefixed || nalu_format == 1)) {
    if ((ret = demux_annexb(s, sample)) != 0) {
      fr_error("avc demux for annexb failed. ret=%d", ret);
      return ret;
    }
    if (!prefixed) nalu_format = 1;
    return 0;
  }

  // Length prefixes alone, or both forms while Annex-B is not learned; a body that neither form
  // reads fails here, where its lengths break.
  if ((ret = demux_length_prefixed(s, sample)) != 0) return ret;
  // Both forms fitted, so the body proves nothing and nalu_format stays as it was.
  if (annexb) return 0;
  if (nalu_format == 1) fr_warn("hls avc payload change from annexb to ibmf format.");
  nalu_format = 2;
  return 0;
}

// Unpacks five bits of object type, four of rate index and four of channels from two bytes. 0x12
// 0x10 gives object type 2 (LC), rate index 4 (44100 Hz) and 2 channels; the rate index straddles
// the bytes, with three bits from the first and one from the second.
int FrAvcAacCodec::parse_audio_specific_config(char* data, int size) {
  int ret = 0;
  FrStream s;
  if ((ret = s.attach(data, size)) != 0) return ret;

  ret = ERROR_CODEC_DECODE;
  if (!s.require(2)) {
    fr_error("audio codec decode aac sequence header failed. ret=%d", ret);
    return ret;
  }
  const uint8_t b0 = static_cast<uint8_t>(s.read_int8());
  const uint8_t b1 = static_cast<uint8_t>(s.read_int8());
  aac_object_type = (b0 >> 3) & 0x1F;
  aac_rate_index = static_cast<uint8_t>(((b0 << 1) & 0x0E) | (b1 >> 7));
  aac_channel_config = static_cast<uint8_t>((b1 >> 3) & 0x0F);
  // The three fields already hold the new values when type 0 is refused.
  if (aac_object_type == 0) {
    fr_error("audio codec decode aac sequence header failed, adts object=%d invalid. ret=%d", aac_object_type, ret);
    return ret;
  }
  return 0;
}

int FrAvcAacCodec::parse_avc_decoder_config(FrStream* s) {
  int ret = ERROR_CODEC_DECODE;
  // Copied before the first read moves the position, so the copy is the whole record from its
  // version byte on.
  avc_config_length = remaining(s);
  if (avc_config_length > 0) replace_copy(avc_config_data, cursor(s), avc_config_length);

  // Five fixed bytes and the SPS count, which read_parameter_set then reads. The version and the
  // compatibility flags are read just to step over them.
  if (!s->require(6)) {
    fr_error("avc decode sequenc header failed. ret=%d", ret);
    return ret;
  }
  s->read_int8();
  profile_idc = static_cast<uint8_t>(s->read_int8());
  s->read_int8();
  level_idc = static_cast<uint8_t>(s->read_int8());
  // The length width minus one: 0xFF gives 3, that is 4-byte lengths. demux_nalus depends on this
  // value for each later body.
  NAL_unit_length = static_cast<int8_t>(s->read_int8() & 0x03);
  if (NAL_unit_length == 2) {
    fr_error("sps lengthSizeMinusOne should never be 2. ret=%d", ret);
    return ret;
  }

  // SPS before PPS, as the record stores them. Bytes behind the PPS are left unread.
  if ((ret = read_parameter_set(s, "sps", sps_length, sps_data)) != 0) return ret;
  if ((ret = read_parameter_set(s, "pps", pps_length, pps_data)) != 0) return ret;
  return parse_sps_nal();
}

int FrAvcAacCodec::parse_sps_nal() {
  int ret = 0;
  // No SPS is not an error; the picture size keeps its earlier value. This also keeps a null or
  // outdated sps_data from being parsed.
  if (sps_length == 0) return 0;
  FrStream s;
  if ((ret = s.attach(sps_data, sps_length)) != 0) return ret;

  ret = ERROR_CODEC_DECODE;
  if (!s.require(1)) {
    fr_error("avc decode sps failed. ret=%d", ret);
    return ret;
  }
  // A usual SPS header is 0x67: forbidden bit 0, reference importance 3, type 7.
  const uint8_t header = static_cast<uint8_t>(s.read_int8());
  if (header & 0x80) {
    fr_error("forbidden_zero_bit shall be equal to 0. ret=%d", ret);
    return ret;
  }
  if ((header & 0x60) == 0) {
    fr_error("for sps, nal_ref_idc shall be not be equal to 0. ret=%d", ret);
    return ret;
  }
  if ((header & 0x1F) != kNalSps) {
    fr_error("for sps, nal_unit_type shall be equal to 7. ret=%d", ret);
    return ret;
  }

  // The header byte is consumed, so the reader gets sps_length - 1 bytes, and the buffer has room
  // as long as it yields no more than it was given.
  signed char* rbsp = new signed char[sps_length];
  // Releases the buffer when the method returns, which is after parse_sps_rbsp has finished with
  // it.
  FrAutoFreeA(signed char, rbsp);
  CNalBitReader nal(reinterpret_cast<const BYTE*>(cursor(&s)), remaining(&s));
  int nb_rbsp = 0;
  while (nal.HasBytes()) rbsp[nb_rbsp++] = static_cast<signed char>(nal.ReadByte());

  return parse_sps_rbsp(reinterpret_cast<char*>(rbsp), nb_rbsp);
}

// Reads the SPS payload behind the NAL header as far as the picture size. With sps_parse_enabled
// off it succeeds at once and the size stays unchanged.
int FrAvcAacCodec::parse_sps_rbsp(char* rbsp, int nb_rbsp) {
  int ret = 0;
  if (!sps_parse_enabled) return 0;
  // Checked before the attach, which would refuse an empty payload with its own number.
  if (rbsp == nullptr || nb_rbsp < 3) {
    ret = ERROR_CODEC_DECODE;
    fr_error("sps shall atleast 3bytes. ret=%d", ret);
    return ret;
  }
  FrStream s;
  if ((ret = s.attach(rbsp, nb_rbsp)) != 0) return ret;

  ret = ERROR_CODEC_DECODE;
  const int profile = static_cast<uint8_t>(s.read_int8());
  if (profile == 0) {
    fr_error("sps the profile_idc invalid. ret=%d", ret);
    return ret;
  }
  const uint8_t constraints = static_cast<uint8_t>(s.read_int8());
  // The two lowest bits are reserved and must be 0 in H.264.
  if (constraints & 0x03) {
    fr_error("sps the flags invalid. ret=%d", ret);
    return ret;
  }
  const int level = static_cast<uint8_t>(s.read_int8());
  if (level == 0) {
    fr_error("sps the level_idc invalid. ret=%d", ret);
    return ret;
  }

  // From the fourth byte on, fields are packed bit by bit without alignment. Each one has to be
  // read in order, even if its value is dropped, because the next begins where it ends.
  FrBitStream bits;
  if ((ret = bits.attach(&s)) != 0) return ret;

  int sps_id = -1;
  if ((ret = fr_read_exp_golomb_ue(&bits, sps_id)) != 0) return ret;
  if (sps_id < 0) {
    ret = ERROR_CODEC_DECODE;
    fr_error("sps the seq_parameter_set_id invalid. ret=%d", ret);
    return ret;
  }

  // Both take values that are read just to move past them.
  int v = 0;
  int8_t flag = 0;
  if (profile_has_chroma_info(profile)) {
    int chroma_format_idc = 0;
    if ((ret = fr_read_exp_golomb_ue(&bits, chroma_format_idc)) != 0) return ret;
    // The separate colour plane flag is present for 4:4:4 (chroma format 3) alone.
    if (chroma_format_idc == 3 && (ret = fr_read_one_bit(&bits, flag)) != 0) return ret;
    if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
    if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
    if ((ret = fr_read_one_bit(&bits, flag)) != 0) return ret;
    int8_t scaling_matrix_present = 0;
    if ((ret = fr_read_one_bit(&bits, scaling_matrix_present)) != 0) return ret;
    if (scaling_matrix_present) {
      // 4:4:4 has 12 lists, the other formats 8. The first six are 4x4 with 16 entries, the rest
      // 8x8 with 64.
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; i++) {
        int8_t list_present = 0;
        if ((ret = fr_read_one_bit(&bits, list_present)) != 0) return ret;
        if (list_present && (ret = skip_scaling_list(&bits, i < 6 ? 16 : 64)) != 0) return ret;
      }
    }
  }

  if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
  int pic_order_cnt_type = 0;
  if ((ret = fr_read_exp_golomb_ue(&bits, pic_order_cnt_type)) != 0) return ret;
  // Type 0 is followed by one code; type 1 by a flag, two offsets and a counted list of offsets;
  // type 2 by nothing. The offsets are signed codes, but their length is all that matters here.
  if (pic_order_cnt_type == 0) {
    if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
  } else if (pic_order_cnt_type == 1) {
    if ((ret = fr_read_one_bit(&bits, flag)) != 0) return ret;
    if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
    if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
    int cycle = 0;
    if ((ret = fr_read_exp_golomb_ue(&bits, cycle)) != 0) return ret;
    if (cycle < 0) {
      ret = ERROR_CODEC_DECODE;
      fr_error("sps the num_ref_frames_in_pic_order_cnt_cycle invalid. ret=%d", ret);
      return ret;
    }
    for (int i = 0; i < cycle; i++) {
      if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
    }
  }

  // The number of reference frames and the flag for gaps in frame numbers stand between the order
  // count and the size.
  if ((ret = fr_read_exp_golomb_ue(&bits, v)) != 0) return ret;
  if ((ret = fr_read_one_bit(&bits, flag)) != 0) return ret;
  int width_in_mbs_minus1 = 0;
  if ((ret = fr_read_exp_golomb_ue(&bits, width_in_mbs_minus1)) != 0) return ret;
  int height_in_map_units_minus1 = 0;
  if ((ret = fr_read_exp_golomb_ue(&bits, height_in_map_units_minus1)) != 0) return ret;

  // The codes hold values up to 2^31 - 2, whose picture size an int cannot hold.
  if (width_in_mbs_minus1 >= INT_MAX / 16 || height_in_map_units_minus1 >= INT_MAX / 16) {
    ret = ERROR_CODEC_DECODE;
    fr_error("sps the picture size invalid. ret=%d", ret);
    return ret;
  }
  // Sizes come in steps of 16: a width code of 119 gives 1920, a height code of 67 gives 1088. The
  // largest code let through, 134217726, gives 2147483632, which still fits an int.
  picture_width = (width_in_mbs_minus1 + 1) * 16;
  picture_height = (height_in_map_units_minus1 + 1) * 16;
  return 0;
}

int FrAvcAacCodec::demux_annexb(FrStream* s, FrCodecSample* sample) {
  int ret = 0;
  if (!fr_stream_at_annexb_start_code(s, nullptr)) return ERROR_NO_ANNEXB_START_CODE;

  // Each unit ends at the next start code or at the end of the body, so every pass after the first
  // begins at a start code too. Two start codes in a row give a unit size of 0, which is stepped
  // over without adding a unit.
  while (!s->empty()) {
    int start_code_size = 0;
    fr_stream_at_annexb_start_code(s, &start_code_size);
    s->advance(start_code_size);
    const int unit_size = fr_annexb_unit_size(cursor(s), remaining(s));
    if (unit_size > 0 && (ret = sample->append_unit(cursor(s), unit_size)) != 0) {
      fr_error("annexb add video sample failed. ret=%d", ret);
      return ret;
    }
    s->advance(unit_size);
  }
  return 0;
}

int FrAvcAacCodec::demux_length_prefixed(FrStream* s, FrCodecSample* sample) {
  return walk_length_prefixed(s, NAL_unit_length, sample);
}

// Returns how many bytes precede the next start code, or the whole size if none follows. It jumps
// from one 01 byte to the next and looks back for two zeros. In 65 88 00 00 00 01 41 the 01 is at
// index 5; the zeros before it reach back to index 2, so the unit is 2 bytes long.
int fr_annexb_unit_size(const char* data, int size) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
  // Starting at 2 keeps both look-back reads inside the data; with two bytes or fewer nothing is
  // read at all.
  int k = 2;
  while (k < size) {
    const void* one = std::memchr(b + k, 1, static_cast<size_t>(size - k));
    if (one == nullptr) break;
    k = static_cast<int>(static_cast<const unsigned char*>(one) - b);
    if (b[k - 1] == 0 && b[k - 2] == 0) {
      int start = k - 2;
      while (start > 0 && b[start - 1] == 0) start--;
      // Every zero directly before the 01 is counted to the start code, not to the unit, so 3-byte
      // and 4-byte codes end a unit alike.
      return start;
    }
    k++;
  }
  return size < 0 ? 0 : size;
}

FrFlvCodec::~FrFlvCodec() = default;

bool FrFlvCodec::body_is_keyframe(char* data, int size) {
  return size > 0 && ((static_cast<uint8_t>(data[0]) >> 4) & 0x0F) == 1;
}

bool FrFlvCodec::body_is_avc(char* data, int size) { return size > 0 && (data[0] & 0x0F) == kFlvVideoAvc; }

// True for a body that begins 17 00. The size test has to come before data[1], as a body of one
// byte passes body_is_avc.
bool FrFlvCodec::body_is_avc_sequence_header(char* data, int size) {
  return body_is_avc(data, size) && size > 1 && body_is_keyframe(data, size) && data[1] == kAvcSequenceHeader;
}

bool FrFlvCodec::body_is_aac(char* data, int size) {
  return size > 0 && ((static_cast<uint8_t>(data[0]) >> 4) & 0x0F) == FrCodecAudioAAC;
}

// True for a body that begins AF 00, for instance; the rate, size and channel bits play no part.
bool FrFlvCodec::body_is_aac_sequence_header(char* data, int size) {
  return body_is_aac(data, size) && size > 1 && data[1] == kAacSequenceHeader;
}

// Checks the ranges of both halves of the first byte and nothing behind it. It accepts codecs that
// demux_video refuses: 0x12 is valid here, but its codec id 2 is not AVC.
bool FrFlvCodec::body_is_valid_video(char* data, int size) {
  if (size <= 0) return false;
  const int frame_type = (static_cast<uint8_t>(data[0]) >> 4) & 0x0F;
  const int codec_id = data[0] & 0x0F;
  return frame_type >= 1 && frame_type <= 5 && codec_id >= 2 && codec_id <= 7;
}

// Object types count from 1 and profiles from 0, so LC is profile 1 and object type 2. Other
// profiles give 0, a type that parse_audio_specific_config refuses.
int fr_aac_profile_to_object_type(int profile) {
  return profile >= 0 && profile <= 2 ? profile + 1 : 0;
}

// Types 5 and 29 (HE and HEv2) extend an LC core and map to the LC profile, so the way back
// through fr_aac_profile_to_object_type yields 2 for them. FrAacEncoder puts the result into its
// ADTS headers.
int fr_aac_object_type_to_profile(int object_type) {
  switch (object_type) {
    case 1: return 0;
    case 2: case 5: case 29: return 1;
    case 3: return 2;
    default: return 3;
  }
}

// The index is the MPEG-4 one. -1 says that this table has no FLV code for it, and demux_audio
// then leaves the tag's rate alone.
int fr_aac_rate_index_to_flv_sound_rate(int rate_index) {
  switch (rate_index) {
    case 10: return 1;  // 11025 Hz
    case 7: return 2;   // 22050 Hz
    case 4: return 3;   // 44100 Hz
    default: return -1;
  }
}

std::string fr_codec_video_name(int codec_id) {
  switch (codec_id) {
    case 4: case 5: return "VP6";
    case 7: return "H264";
    default: return "Other";
  }
}

std::string fr_codec_audio_name(int sound_format) {
  switch (sound_format) {
    case FrCodecAudioMP3: return "MP3";
    case FrCodecAudioAAC: return "AAC";
    default: return "Other";
  }
}

// Takes the profile, not the object type: 1 is LC here, while fr_codec_aac_object_name calls 1
// Main.
std::string fr_codec_aac_profile_name(int profile) {
  switch (profile) {
    case 0: return "Main";
    case 1: return "LC";
    case 2: return "SSR";
    default: return "Other";
  }
}

std::string fr_codec_aac_object_name(int object_type) {
  switch (object_type) {
    case 1: return "Main";
    case 2: return "LC";
    case 3: return "SSR";
    case 5: return "HE";
    case 29: return "HEv2";
    default: return "Other";
  }
}

// Values above 255 are a profile number with a flag added: 578 is 66 + 512, 2158 is 110 + 2048.
// The profile_idc that FrAvcAacCodec keeps is a single byte and so cannot match them.
std::string fr_codec_avc_profile_name(int profile_idc) {
  switch (profile_idc) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High(10)";
    case 122: return "High(422)";
    case 144: return "High(444)";
    case 244: return "High(444+Predictive)";
    case 578: return "Baseline(Constrained)";
    case 2158: return "High(10+Intra)";
    case 2170: return "High(422+Intra)";
    case 2192: return "High(444+Intra)";
    default: return "Other";
  }
}

// level_idc is ten times the level, so 31 is level 3.1.
std::string fr_codec_avc_level_name(int level_idc) {
  switch (level_idc) {
    case 10: return "1";
    case 11: return "1.1";
    case 12: return "1.2";
    case 13: return "1.3";
    case 20: return "2";
    case 21: return "2.1";
    case 22: return "2.2";
    case 30: return "3";
    case 31: return "3.1";
    case 32: return "3.2";
    case 40: return "4";
    case 41: return "4.1";
    case 50: return "5";
    case 51: return "5.1";
    default: return "Other";
  }
}

// Expects the bare type, the low five bits of the NAL header: 0x65 has to be masked to 5 first to
// give IDR.
std::string fr_codec_avc_nalu_name(int nal_unit_type) {
  switch (nal_unit_type) {
    case 1: return "NonIDR";
    case 2: return "DataPartitionA";
    case 3: return "DataPartitionB";
    case 4: return "DataPartitionC";
    case 5: return "IDR";
    case 6: return "SEI";
    case 7: return "SPS";
    case 8: return "PPS";
    case 9: return "AccessUnitDelimiter";
    case 10: return "EOSequence";
    case 11: return "EOStream";
    case 12: return "FilterData";
    case 13: return "SPSExt";
    case 14: return "PrefixNALU";
    case 15: return "SubsetSPS";
    case 19: return "LayerWithoutPartition";
    case 20: return "CodedSliceExt";
    default: return "Other";
  }
}
