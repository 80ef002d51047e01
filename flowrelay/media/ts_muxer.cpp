#include "flowrelay/media/ts_muxer.h"

#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_context.h"
#include "share/sps/aac_config.h"

namespace {

constexpr int kFlvVideoAvc = 7;
constexpr int kFlvKeyFrame = 1;
constexpr int kFlvVideoInfoFrame = 5;
constexpr int kAvcSequenceHeader = 0;
constexpr int kAacSequenceHeader = 0;
constexpr int kNalIdr = 5;
constexpr int kAudioStreamId = 0xC0;
constexpr int kVideoStreamId = 0xE0;
constexpr int kAdtsHeaderSize = 7;
// The 13-bit ADTS frame length counts the header too.
constexpr int kMaxAacFrameLength = 0x1FFF - kAdtsHeaderSize;
// MPEG-2 ADTS with a variable rate, as transport streams commonly carry it.
constexpr int kAdtsMpeg2 = 1;
constexpr int kAdtsVariableRate = 0x7FF;

// Caches one sample into a message of its own, and only once the whole sample is in adds it to
// the message still waiting in *slot after a failed write: a refused sample's first units and
// times, sent with the next tag, would give that frame the wrong time or a delimiter without a
// picture. take_times: the waiting message takes the sample's times (video keeps the last).
template <class CacheSample>
int cache_whole_sample(FrTsMessage** slot, bool take_times, CacheSample cache_sample) {
  FrTsMessage* waiting = *slot;
  *slot = nullptr;
  const int ret = cache_sample();
  FrTsMessage* sample = *slot;
  *slot = waiting;
  if (ret != 0) {
    delete sample;
    return ret;
  }
  if (waiting == nullptr) {
    *slot = sample;
    return ret;
  }
  FrSimpleBuffer* bytes = sample->payload;
  if (bytes->byte_count() > 0) waiting->payload->append_bytes(bytes->data_ptr(), bytes->byte_count());
  if (take_times) {
    waiting->dts = sample->dts;
    waiting->pts = sample->pts;
  }
  delete sample;
  return ret;
}

const char kStartCode4[] = {0x00, 0x00, 0x00, 0x01};
const char kStartCode3[] = {0x00, 0x00, 0x01};
// Access-unit delimiter: NAL type 9, any primary picture type.
const char kAccessUnitDelimiter[] = {0x09, static_cast<char>(0xF0)};

}  // namespace

FrTSMuxer::FrTSMuxer(FrFileWriter* writer, FrTsContext* context, int audio_codec, int video_codec)
    : video_codec(video_codec), audio_codec(audio_codec), context(context), writer(writer) {}

FrTSMuxer::~FrTSMuxer() {
  if (writer != nullptr) writer->close();
}

int FrTSMuxer::open_file(const std::string& p) {
  path = p;
  if (p.empty()) {
    context->restart();
    return 0;
  }
  close_file();
  context->restart();
  return writer->open_truncate(p);
}

int FrTSMuxer::set_audio_codec(int codec) {
  audio_codec = codec;
  return 0;
}

int FrTSMuxer::write_audio_message(FrTsMessage* message) {
  int ret = context->encode(writer, message, video_codec, audio_codec);
  if (ret != 0) {
    fr_error("hls encode audio failed. ret=%d", ret);
    return ret;
  }
  return ret;
}

int FrTSMuxer::write_video_message(FrTsMessage* message) {
  int ret = context->encode(writer, message, video_codec, audio_codec);
  if (ret != 0) {
    fr_error("hls encode video failed. ret=%d", ret);
    return ret;
  }
  return ret;
}

void FrTSMuxer::close_file() { writer->close(); }

int FrTSMuxer::video_codec_id() { return video_codec; }

FrTsCache::FrTsCache() : audio_msg(nullptr), video_msg(nullptr) {}

FrTsCache::~FrTsCache() {
  delete audio_msg;
  delete video_msg;
}

int FrTsCache::cache_audio_sample(FrAvcAacCodec* codec, int64_t dts, FrCodecSample* sample) {
  if (audio_msg == nullptr) {
    audio_msg = new FrTsMessage(nullptr, nullptr);
    audio_msg->with_pcr = false;
    audio_msg->first_timestamp = dts;
    audio_msg->dts = dts;
    audio_msg->pts = dts;
  }
  audio_msg->stream_id = kAudioStreamId;

  const int acodec = codec->audio_codec;
  fr_assert(acodec == FrCodecAudioAAC || acodec == FrCodecAudioMP3);
  if (acodec == FrCodecAudioAAC) return append_aac(codec, sample);
  return append_mp3(codec, sample);
}

int FrTsCache::cache_video_sample(FrAvcAacCodec* codec, int64_t dts, FrCodecSample* sample) {
  if (video_msg == nullptr) {
    video_msg = new FrTsMessage(nullptr, nullptr);
    video_msg->with_pcr = sample->frame_type == kFlvKeyFrame;
    video_msg->first_timestamp = dts;
  }
  video_msg->dts = dts;
  video_msg->pts = dts + sample->composition_time * 90;
  video_msg->stream_id = kVideoStreamId;
  return append_avc(codec, sample);
}

int FrTsCache::append_mp3(FrAvcAacCodec*, FrCodecSample* sample) {
  for (int i = 0; i < sample->unit_count; i++) {
    const FrCodecSampleUnit& unit = sample->units[i];
    if (unit.data != nullptr && unit.length > 0) audio_msg->payload->append_bytes(unit.data, unit.length);
  }
  return 0;
}

int FrTsCache::append_aac(FrAvcAacCodec* codec, FrCodecSample* sample) {
  int ret = 0;
  const int profile = fr_aac_object_type_to_profile(codec->aac_object_type);
  for (int i = 0; i < sample->unit_count; i++) {
    const FrCodecSampleUnit& unit = sample->units[i];
    // Above the bound the frame length would wrap its 13 bits and the reader lose the frames.
    if (unit.data == nullptr || unit.length <= 0 || unit.length > kMaxAacFrameLength) {
      ret = ERROR_TS_AAC_FRAME_LENGTH;
      fr_error("invalid aac frame length=%d, ret=%d", unit.length, ret);
      return ret;
    }
    BYTE header[kAdtsHeaderSize];
    AAC_WriteAdtsHeader(profile, codec->aac_rate_index, codec->aac_channel_config, unit.length + kAdtsHeaderSize,
                        kAdtsMpeg2, kAdtsVariableRate, header);
    audio_msg->payload->append_bytes(reinterpret_cast<const char*>(header), kAdtsHeaderSize);
    audio_msg->payload->append_bytes(unit.data, unit.length);
  }
  return ret;
}

int FrTsCache::append_avc(FrAvcAacCodec* codec, FrCodecSample* sample) {
  int ret = 0;
  FrSimpleBuffer* payload = video_msg->payload;
  bool fresh_used = false;
  if (!sample->has_aud_unit) {
    fr_avc_append_start_code(payload, &fresh_used);
    payload->append_bytes(kAccessUnitDelimiter, sizeof kAccessUnitDelimiter);
  }

  bool parameter_sets_added = false;
  for (int i = 0; i < sample->unit_count; i++) {
    const FrCodecSampleUnit& unit = sample->units[i];
    if (unit.data == nullptr || unit.length <= 0) {
      ret = ERROR_TS_AVC_SAMPLE_LENGTH;
      fr_error("invalid avc sample length=%d, ret=%d", unit.length, ret);
      return ret;
    }
    // FLV keeps the parameter sets in the sequence header; a TS reader needs them in the stream.
    if ((unit.data[0] & 0x1F) == kNalIdr && !sample->has_sps_pps_unit && !parameter_sets_added) {
      if (codec->sps_length > 0) {
        fr_avc_append_start_code(payload, &fresh_used);
        payload->append_bytes(codec->sps_data, codec->sps_length);
      }
      if (codec->pps_length > 0) {
        fr_avc_append_start_code(payload, &fresh_used);
        payload->append_bytes(codec->pps_data, codec->pps_length);
      }
      parameter_sets_added = true;
    }
    fr_avc_append_start_code(payload, &fresh_used);
    payload->append_bytes(unit.data, unit.length);
  }
  return ret;
}

void fr_avc_append_start_code(FrSimpleBuffer* payload, bool* fresh_used) {
  if (!*fresh_used) {
    payload->append_bytes(kStartCode4, sizeof kStartCode4);
    *fresh_used = true;
  } else {
    payload->append_bytes(kStartCode3, sizeof kStartCode3);
  }
}

FrTsEncoder::FrTsEncoder()
    : writer(nullptr),
      codec(new FrAvcAacCodec()),
      sample(new FrCodecSample()),
      cache(new FrTsCache()),
      muxer(nullptr),
      context(new FrTsContext()) {}

FrTsEncoder::~FrTsEncoder() {
  delete codec;
  delete sample;
  delete cache;
  delete muxer;
  delete context;
}

int FrTsEncoder::attach_writer(FrFileWriter* fw) {
  int ret = 0;
  fr_assert(fw);
  if (!fw->is_open()) {
    ret = ERROR_STREAM_NOT_OPEN;
    fr_warn("stream is not open for encoder. ret=%d", ret);
    return ret;
  }
  writer = fw;
  // The muxer going closes its writer, which must not be the one the caller hands in again.
  if (muxer != nullptr && muxer->writer == fw) muxer->writer = nullptr;
  delete muxer;
  muxer = new FrTSMuxer(fw, context, FrCodecAudioAAC, kFlvVideoAvc);
  return muxer->open_file("");
}

int FrTsEncoder::write_audio_tag(int64_t timestamp, char* data, int size) {
  fr_assert(muxer != nullptr);
  int ret = 0;
  sample->reset_fields();
  if ((ret = codec->demux_audio(data, size, sample)) != 0) {
    if (ret != ERROR_CODEC_AUDIO_MP3) {
      fr_error("http: ts aac demux audio failed. ret=%d", ret);
      return ret;
    }
    if ((ret = codec->demux_mp3(data, size, sample)) != 0) {
      fr_error("http: ts mp3 demux audio failed. ret=%d", ret);
      return ret;
    }
  }

  const int acodec = codec->audio_codec;
  if (acodec != FrCodecAudioAAC && acodec != FrCodecAudioMP3) return 0;
  if ((ret = muxer->set_audio_codec(acodec)) != 0) {
    fr_error("http: ts audio write header failed. ret=%d", ret);
    return ret;
  }
  // The codec keeps the configuration for the ADTS headers.
  if (acodec == FrCodecAudioAAC && sample->aac_packet_type == kAacSequenceHeader) return 0;

  // A waiting message keeps the times of its first frame.
  const auto cache_sample = [&] { return cache->cache_audio_sample(codec, timestamp * 90, sample); };
  if ((ret = cache_whole_sample(&cache->audio_msg, false, cache_sample)) != 0) return ret;
  return flush_audio_message();
}

int FrTsEncoder::write_video_tag(int64_t timestamp, char* data, int size) {
  fr_assert(muxer != nullptr);
  int ret = 0;
  sample->reset_fields();
  if ((ret = codec->demux_video(data, size, sample)) != 0) {
    fr_error("http: ts codec demux video failed. ret=%d", ret);
    return ret;
  }

  if (sample->frame_type == kFlvVideoInfoFrame || codec->video_codec != kFlvVideoAvc) return 0;
  // The codec keeps the sequence header for the parameter sets.
  if (sample->frame_type == kFlvKeyFrame && sample->avc_packet_type == kAvcSequenceHeader) return 0;
  // An end of sequence, or pictures before any sequence header, hold no NAL unit: written, the
  // delimiter alone would make an access unit without a picture, which decoders refuse.
  if (sample->unit_count == 0) return 0;

  const auto cache_sample = [&] { return cache->cache_video_sample(codec, timestamp * 90, sample); };
  if ((ret = cache_whole_sample(&cache->video_msg, true, cache_sample)) != 0) return ret;
  return flush_video_message();
}

int FrTsEncoder::flush_audio_message() {
  int ret = 0;
  if (cache->audio_msg == nullptr) return ret;
  if ((ret = muxer->write_audio_message(cache->audio_msg)) != 0) return ret;
  delete cache->audio_msg;
  cache->audio_msg = nullptr;
  return ret;
}

int FrTsEncoder::flush_video_message() {
  int ret = 0;
  if (cache->video_msg == nullptr) return ret;
  if ((ret = muxer->write_video_message(cache->video_msg)) != 0) return ret;
  delete cache->video_msg;
  cache->video_msg = nullptr;
  return ret;
}
