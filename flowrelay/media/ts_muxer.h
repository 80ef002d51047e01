#pragma once

#include <cstdint>
#include <string>

class FrAvcAacCodec;
class FrCodecSample;
class FrFileWriter;
class FrSimpleBuffer;
class FrTsContext;
class FrTsMessage;

// Hands elementary-stream messages to a transport-stream context that writes them to a file.
class FrTSMuxer {
 public:
  // Codec ids are the FLV ones.
  FrTSMuxer(FrFileWriter* writer, FrTsContext* context, int audio_codec, int video_codec);
  // Closes the writer.
  virtual ~FrTSMuxer();
  FrTSMuxer(const FrTSMuxer&) = delete;
  FrTSMuxer& operator=(const FrTSMuxer&) = delete;

  // Starts a new file: the next message writes the tables again. An empty path names no file and
  // keeps the writer as the caller opened it.
  virtual int open_file(const std::string& p);
  virtual int set_audio_codec(int codec);
  virtual int write_audio_message(FrTsMessage* message);
  virtual int write_video_message(FrTsMessage* message);
  virtual void close_file();
  virtual int video_codec_id();

  int video_codec;
  int audio_codec;
  FrTsContext* context;
  FrFileWriter* writer;
  std::string path;
};

// Rewrites codec samples as elementary-stream messages: AAC as ADTS frames, MP3 unchanged,
// H.264 as Annex-B with an access-unit delimiter and the parameter sets before an IDR picture.
class FrTsCache {
 public:
  FrTsCache();
  virtual ~FrTsCache();
  FrTsCache(const FrTsCache&) = delete;
  FrTsCache& operator=(const FrTsCache&) = delete;

  // dts in 90 kHz units.
  virtual int cache_audio_sample(FrAvcAacCodec* codec, int64_t dts, FrCodecSample* sample);
  virtual int cache_video_sample(FrAvcAacCodec* codec, int64_t dts, FrCodecSample* sample);
  virtual int append_mp3(FrAvcAacCodec* codec, FrCodecSample* sample);
  virtual int append_aac(FrAvcAacCodec* codec, FrCodecSample* sample);
  virtual int append_avc(FrAvcAacCodec* codec, FrCodecSample* sample);

  // The messages being filled, owned; null when none.
  FrTsMessage* audio_msg;
  FrTsMessage* video_msg;
};

// The 4-byte start code the first time (then *fresh_used is set), the 3-byte one after.
void fr_avc_append_start_code(FrSimpleBuffer* payload, bool* fresh_used);

// Turns FLV audio and video tag bodies into an MPEG-TS file, one PES message per tag.
class FrTsEncoder {
 public:
  FrTsEncoder();
  // Also closes the attached writer, which must outlive the encoder.
  virtual ~FrTsEncoder();
  FrTsEncoder(const FrTsEncoder&) = delete;
  FrTsEncoder& operator=(const FrTsEncoder&) = delete;

  // Takes a writer the caller opened; the file then starts with the tables of its first tag.
  virtual int attach_writer(FrFileWriter* fw);
  // Only after a successful attach_writer(). Timestamps in milliseconds.
  virtual int write_audio_tag(int64_t timestamp, char* data, int size);
  virtual int write_video_tag(int64_t timestamp, char* data, int size);
  // A message that fails to go out stays in the cache and leaves with the next tag of its kind.
  virtual int flush_audio_message();
  virtual int flush_video_message();

  FrFileWriter* writer;
  FrAvcAacCodec* codec;
  FrCodecSample* sample;
  FrTsCache* cache;
  FrTSMuxer* muxer;
  FrTsContext* context;
};
