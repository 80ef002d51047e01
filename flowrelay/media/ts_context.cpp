#include "flowrelay/media/ts_context.h"

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_packet.h"

namespace {

// Codec ids that mean no tables were written yet.
constexpr int kNoVideoCodec = 0;
constexpr int kNoAudioCodec = 16;

}  // namespace

FrTsChannel::FrTsChannel()
    : pid(0), pid_use(TS_PID_USE_NONE), stream_type(0), message(nullptr), context(nullptr),
      continuity_counter(0) {}

FrTsChannel::~FrTsChannel() { delete message; }

FrTsMessage::FrTsMessage(FrTsChannel* channel, FrTsPacket* packet)
    : channel(channel), packet(packet), first_timestamp(0), with_pcr(false), discontinuity(false),
      dts(0), pts(0), stream_id(0), PES_packet_length(0), continuity_counter(0),
      payload(new FrSimpleBuffer()) {}

FrTsMessage::~FrTsMessage() { delete payload; }

int FrTsMessage::take_bytes(FrStream* stream, int* taken) {
  int ret = 0;
  if (stream->empty()) return ret;

  int count = fr_ts_bytes_left(stream);
  if (PES_packet_length > 0) {
    int expected = PES_packet_length - payload->byte_count();
    if (expected < count) count = expected;
  }
  if (count > 0) {
    if (!stream->require(count)) {
      ret = ERROR_TS_PES;
      fr_error("ts: dump PSE bytes failed, requires=%dB. ret=%d", count, ret);
      return ret;
    }
    payload->append_bytes(stream->base_ptr() + stream->offset(), count);
    stream->advance(count);
  }
  *taken = count;
  return ret;
}

bool FrTsMessage::is_complete(int8_t payload_unit_start_indicator) {
  if (PES_packet_length == 0) return payload_unit_start_indicator != 0;
  return payload->byte_count() >= PES_packet_length;
}

bool FrTsMessage::is_empty() { return payload->byte_count() == 0; }

bool FrTsMessage::is_audio_stream() { return ((stream_id >> 5) & 0x07) == 0x06; }

bool FrTsMessage::is_video_stream() { return ((stream_id >> 4) & 0x0F) == 0x0E; }

int FrTsMessage::stream_index() {
  if (is_audio_stream()) return stream_id & 0x1F;
  if (is_video_stream()) return stream_id & 0x0F;
  return -1;
}

FrTsMessage* FrTsMessage::detach_copy() {
  FrTsMessage* copy = new FrTsMessage(channel, nullptr);
  copy->first_timestamp = first_timestamp;
  copy->with_pcr = with_pcr;
  copy->discontinuity = discontinuity;
  copy->dts = dts;
  copy->pts = pts;
  copy->stream_id = stream_id;
  copy->PES_packet_length = PES_packet_length;
  copy->continuity_counter = continuity_counter;
  delete copy->payload;
  copy->payload = payload;
  payload = nullptr;
  return copy;
}

FrTsContext::FrTsContext()
    : ready(false), audio_only(false), video_codec(kNoVideoCodec), audio_codec(kNoAudioCodec) {}

FrTsContext::~FrTsContext() {
  for (auto& entry : channels) delete entry.second;
  channels.clear();
}

bool FrTsContext::is_audio_only() { return audio_only; }

void FrTsContext::refresh_audio_only() {
  audio_only = true;
  for (auto& entry : channels) {
    if (entry.second->pid_use == TS_PID_USE_VIDEO) {
      audio_only = false;
      break;
    }
  }
}

void FrTsContext::restart() {
  ready = false;
  video_codec = kNoVideoCodec;
  audio_codec = kNoAudioCodec;
}

FrTsChannel* FrTsContext::channel_of(int pid) {
  auto found = channels.find(pid);
  return found == channels.end() ? nullptr : found->second;
}

void FrTsContext::register_pid(int pid, int use, int stream_type) {
  FrTsChannel*& channel = channels[pid];
  if (channel == nullptr) {
    channel = new FrTsChannel();
    channel->context = this;
  }
  channel->pid = pid;
  channel->pid_use = use;
  channel->stream_type = stream_type;
}
