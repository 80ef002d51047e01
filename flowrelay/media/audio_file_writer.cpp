#include "flowrelay/media/audio_file_writer.h"

#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/stream.h"
#include "share/sps/aac_config.h"

namespace {

constexpr int kAacSequenceHeader = 0;
constexpr int kAdtsHeaderSize = 7;
// The 13-bit ADTS frame length counts the header too.
constexpr int kMaxRawFrameSize = 0x1FFF - kAdtsHeaderSize;
// MPEG-4 ADTS; the buffer-fullness field left at 0x03F.
constexpr int kAdtsMpeg4 = 0;
constexpr int kAdtsBufferFullness = 0x03F;

// ID3v2.3 with a tag size of 10 holding one empty frame header.
const char kId3Header[20] = {'I', 'D', '3', 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A};

// error is the encoder's own number for a writer that is not open.
int attach_open_writer(FrFileWriter* fw, int error, FrFileWriter** writer) {
  fr_assert(fw);
  if (!fw->is_open()) {
    fr_warn("stream is not open for encoder. ret=%d", error);
    return error;
  }
  *writer = fw;
  return 0;
}

// The tag's first byte, whose sound format must be format, and that a packet-type byte follows;
// name ("aac", "mp3") begins the log lines, error is the encoder's number for a body it refuses.
int check_audio_tag_head(FrStream* body, int format, const char* name, int error) {
  if (!body->require(1)) {
    fr_error("%s decode audio sound_format failed. ret=%d", name, error);
    return error;
  }
  const int sound_format = (static_cast<uint8_t>(body->read_int8()) >> 4) & 0x0F;
  if (sound_format != format) {
    fr_error("%s required, format=%d. ret=%d", name, sound_format, error);
    return error;
  }
  if (!body->require(1)) {
    fr_error("%s decode aac_packet_type failed. ret=%d", name, error);
    return error;
  }
  return 0;
}

}  // namespace

FrAacEncoder::FrAacEncoder()
    : writer(nullptr), aac_object_type(0), aac_rate_index(0), aac_channel_config(0), config_seen(false),
      body_stream(new FrStream()) {}

FrAacEncoder::~FrAacEncoder() { delete body_stream; }

int FrAacEncoder::attach_writer(FrFileWriter* fs) { return attach_open_writer(fs, ERROR_AAC_WRITER_NOT_OPEN, &writer); }

int FrAacEncoder::write_audio_tag(int64_t, char* data, int size) {
  int ret = 0;
  fr_assert(data);
  if ((ret = body_stream->attach(data, size)) != 0) return ret;

  ret = ERROR_AAC_WRITER_DECODE;
  if (check_audio_tag_head(body_stream, FrCodecAudioAAC, "aac", ret) != 0) return ret;
  const int packet_type = static_cast<uint8_t>(body_stream->read_int8());

  if (packet_type == kAacSequenceHeader) {
    if (!body_stream->require(2)) {
      fr_error("aac decode sequence header failed. ret=%d", ret);
      return ret;
    }
    const uint8_t b0 = static_cast<uint8_t>(body_stream->read_int8());
    const uint8_t b1 = static_cast<uint8_t>(body_stream->read_int8());
    aac_object_type = (b0 >> 3) & 0x1F;
    aac_rate_index = static_cast<int8_t>(((b0 << 1) & 0x0E) | ((b1 >> 7) & 0x01));
    aac_channel_config = static_cast<int8_t>((b1 >> 3) & 0x0F);
    config_seen = true;
    return 0;
  }

  if (!config_seen) {
    fr_error("aac no sequence header. ret=%d", ret);
    return ret;
  }
  const int16_t raw_size = static_cast<int16_t>(size - 2);
  // A longer frame would wrap the header's 13-bit length and lose every frame after it.
  if (size - 2 > kMaxRawFrameSize) {
    fr_error("aac frame of %dB exceeds the adts frame length. ret=%d", size - 2, ret);
    return ret;
  }
  const int16_t frame_length = static_cast<int16_t>(raw_size + kAdtsHeaderSize);

  fr_assert(writer != nullptr);
  BYTE header[kAdtsHeaderSize];
  AAC_WriteAdtsHeader(fr_aac_object_type_to_profile(aac_object_type), aac_rate_index, aac_channel_config,
                      frame_length, kAdtsMpeg4, kAdtsBufferFullness, header);
  if ((ret = writer->write_bytes(header, kAdtsHeaderSize, nullptr)) != 0) return ret;
  return writer->write_bytes(data + 2, raw_size, nullptr);
}

FrMp3Encoder::FrMp3Encoder() : writer(nullptr), body_stream(new FrStream()) {}

FrMp3Encoder::~FrMp3Encoder() { delete body_stream; }

int FrMp3Encoder::attach_writer(FrFileWriter* fw) { return attach_open_writer(fw, ERROR_MP3_WRITER_NOT_OPEN, &writer); }

int FrMp3Encoder::write_file_header() {
  fr_assert(writer != nullptr);
  return writer->write_bytes(kId3Header, sizeof kId3Header, nullptr);
}

int FrMp3Encoder::write_audio_tag(int64_t, char* data, int size) {
  int ret = 0;
  fr_assert(data);
  if ((ret = body_stream->attach(data, size)) != 0) return ret;

  if ((ret = check_audio_tag_head(body_stream, FrCodecAudioMP3, "mp3", ERROR_MP3_WRITER_DECODE)) != 0) return ret;
  fr_assert(writer != nullptr);
  return writer->write_bytes(data + 1, size - 1, nullptr);
}
