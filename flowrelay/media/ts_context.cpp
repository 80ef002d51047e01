#include "flowrelay/media/ts_context.h"

#include <algorithm>
#include <cstring>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_packet.h"
#include "flowrelay/media/ts_psi.h"

namespace {

// Codec ids that mean no tables were written yet.
constexpr int kNoVideoCodec = 0;
constexpr int kNoAudioCodec = 16;
constexpr int kFlvVideoAvc = 7;

// What the writer puts on the wire.
constexpr int16_t kProgramNumber = 1;
constexpr int16_t kPmtPid = 0x1001;
constexpr int16_t kVideoPid = 0x100;
constexpr int16_t kAacPid = 0x101;
constexpr int16_t kMp3Pid = 0x102;

// Sizes the packet, encodes it into the front of the 188 bytes behind it and writes them all.
int write_packet(FrFileWriter* writer, FrTsPacket* packet, char* buf, int nb_buf) {
  int ret = 0;
  FrStream stream;
  if ((ret = stream.attach(buf, nb_buf)) != 0) return ret;
  if ((ret = packet->encode(&stream)) != 0) {
    fr_error("ts encode ts packet failed. ret=%d", ret);
    return ret;
  }
  if ((ret = writer->write_bytes(buf, TS_PACKET_SIZE, nullptr)) != 0) {
    fr_error("ts write ts packet failed. ret=%d", ret);
    return ret;
  }
  return ret;
}

int write_table(FrFileWriter* writer, FrTsPacket* packet) {
  FrAutoFree(FrTsPacket, packet);
  char* buf = new char[TS_PACKET_SIZE];
  FrAutoFreeA(char, buf);
  const int nb_buf = packet->encoded_size();
  fr_assert(nb_buf < 188);
  std::memset(buf + nb_buf, 0xFF, static_cast<size_t>(TS_PACKET_SIZE - nb_buf));
  return write_packet(writer, packet, buf, nb_buf);
}

}  // namespace

IFrTsHandler::~IFrTsHandler() = default;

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
    : ready(false), audio_only(false), video_codec(kNoVideoCodec), audio_codec(kNoAudioCodec), last_pcr(-1) {}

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
  last_pcr = -1;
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

int FrTsContext::decode(FrStream* stream, IFrTsHandler* handler) {
  int ret = 0;
  // The packet that completes a message rewinds to its own first byte to start the next one; it
  // is read once more, and never more than that.
  bool reread = false;
  while (!stream->empty()) {
    const int start = stream->offset();
    FrTsPacket* packet = new FrTsPacket(this);
    FrAutoFree(FrTsPacket, packet);
    FrTsMessage* message = nullptr;
    FrAutoFree(FrTsMessage, message);

    ret = packet->decode(stream, &message);
    // The elementary PIDs become known with the PMT, also when the table failed after some.
    if (dynamic_cast<FrTsPayloadPMT*>(packet->payload) != nullptr) refresh_audio_only();
    if (ret != 0) {
      fr_error("mpegts: decode ts packet failed. ret=%d", ret);
      return ret;
    }
    if (message != nullptr && (ret = handler->handle_message(message)) != 0) {
      fr_error("mpegts: handler ts message failed. ret=%d", ret);
      return ret;
    }

    if (stream->offset() == start && !reread) {
      reread = true;
      continue;
    }
    reread = false;
    // A reserved adaptation-field control, a PES shorter than its packet or a table followed by
    // bytes it does not read leave the rest of the packet unread: the next one starts after it.
    const int end = std::min(start + TS_PACKET_SIZE, stream->total_size());
    stream->advance(end - stream->offset());
  }
  return ret;
}

int FrTsContext::encode(FrFileWriter* writer, FrTsMessage* message, int vcodec, int acodec) {
  int ret = 0;
  int16_t video_pid = 0;
  int video_stream_type = FrTsStreamNone;
  if (vcodec == kFlvVideoAvc) {
    video_pid = kVideoPid;
    video_stream_type = FrTsStreamVideoH264;
  }
  int16_t audio_pid = 0;
  int audio_stream_type = FrTsStreamNone;
  if (acodec == FrCodecAudioAAC) {
    audio_pid = kAacPid;
    audio_stream_type = FrTsStreamAudioAAC;
  } else if (acodec == FrCodecAudioMP3) {
    audio_pid = kMp3Pid;
    audio_stream_type = FrTsStreamAudioMp3;
  }

  if (video_stream_type == FrTsStreamNone && audio_stream_type == FrTsStreamNone) {
    ret = ERROR_TS_NO_STREAM;
    fr_error("hls: no video or audio stream, vcodec=%d, acodec=%d. ret=%d", vcodec, acodec, ret);
    return ret;
  }

  // The pair counts as written only with its tables, so that tables that failed go out again
  // with the next message before anything uses their PIDs.
  if (vcodec != video_codec || acodec != audio_codec) {
    if ((ret = write_tables(writer, video_pid, video_stream_type, audio_pid, audio_stream_type)) != 0) return ret;
    video_codec = vcodec;
    audio_codec = acodec;
  }

  const bool audio_only = video_stream_type == FrTsStreamNone;
  if (message->is_audio_stream()) return write_pes(writer, message, audio_pid, audio_stream_type, audio_only);
  return write_pes(writer, message, video_pid, video_stream_type, audio_only);
}

int FrTsContext::write_tables(FrFileWriter* writer, int16_t video_pid, int video_stream_type, int16_t audio_pid,
                              int audio_stream_type) {
  int ret = 0;
  if (video_stream_type != FrTsStreamVideoH264 && audio_stream_type != FrTsStreamAudioAAC &&
      audio_stream_type != FrTsStreamAudioMp3) {
    ret = ERROR_TS_NO_STREAM;
    fr_error("hls: no pmt pcr pid, vs=%d, as=%d. ret=%d", video_stream_type, audio_stream_type, ret);
    return ret;
  }

  // Encoding a table registers the PIDs it lists; they are registered here only once both
  // tables are written, so that a PID no written PMT declares has no channel to write on.
  FrTsContext tables;
  if ((ret = write_table(writer, FrTsPacket::make_pat_packet(&tables, kProgramNumber, kPmtPid))) != 0) return ret;
  if ((ret = write_table(writer, FrTsPacket::make_pmt_packet(&tables, kProgramNumber, kPmtPid, video_pid,
                                                             video_stream_type, audio_pid, audio_stream_type))) != 0) {
    return ret;
  }
  for (auto& entry : tables.channels) register_pid(entry.first, entry.second->pid_use, entry.second->stream_type);
  ready = true;
  return ret;
}

int FrTsContext::write_pes(FrFileWriter* writer, FrTsMessage* message, int16_t pid, int stream_type,
                           bool audio_only) {
  int ret = 0;
  if (!ready) {
    ret = ERROR_TS_CONTEXT_NOT_READY;
    fr_error("TS: context not ready, ret=%d", ret);
    return ret;
  }
  if (message->is_empty()) return ret;
  if (stream_type != FrTsStreamVideoH264 && stream_type != FrTsStreamAudioMp3 && stream_type != FrTsStreamAudioAAC) {
    return ret;
  }

  // Writing the PMT registers every PID it lists; a PID without a channel had its tables fail.
  FrTsChannel* channel = channel_of(pid);
  if (channel == nullptr) {
    ret = ERROR_TS_CONTEXT_NOT_READY;
    fr_error("TS: no channel for pid=%#x, ret=%d", pid, ret);
    return ret;
  }

  // Key frames alone leave about a second between clock references, where ISO/IEC 13818-1
  // (2.7.2) wants at most 0.1 s: every new time on the video PID, which carries the PCR, gets one.
  const bool with_pcr = message->with_pcr || (audio_only && message->is_audio_stream()) ||
                        (stream_type == FrTsStreamVideoH264 && message->dts != last_pcr);
  const char* start = message->payload->data_ptr();
  const int size = message->payload->byte_count();
  const char* end = start + size;
  char* buf = new char[TS_PACKET_SIZE];
  FrAutoFreeA(char, buf);
  for (const char* p = start; p < end;) {
    FrTsPacket* packet = nullptr;
    const int64_t pcr = p == start && with_pcr ? message->dts : -1;
    if (p == start) {
      packet = FrTsPacket::make_pes_first_packet(this, pid, message->stream_id, channel->continuity_counter++,
                                                 message->discontinuity, pcr, message->dts, message->pts, size);
    } else {
      packet = FrTsPacket::make_pes_continuation_packet(this, pid, message->stream_id, channel->continuity_counter++);
    }
    FrAutoFree(FrTsPacket, packet);

    int nb_buf = packet->encoded_size();
    fr_assert(nb_buf < 188);
    int left = std::min(static_cast<int>(end - p), TS_PACKET_SIZE - nb_buf);
    int nb_stuffings = TS_PACKET_SIZE - nb_buf - left;
    if (nb_stuffings > 0) {
      std::memset(buf, 0xFF, TS_PACKET_SIZE);
      packet->add_stuffing(nb_stuffings);
      nb_buf = packet->encoded_size();
      left = std::min(static_cast<int>(end - p), TS_PACKET_SIZE - nb_buf);
      // A new 2-byte field may take one byte more than the stuffing asked for; the payload byte
      // it displaces goes into the next packet.
      nb_stuffings = TS_PACKET_SIZE - nb_buf - left;
      fr_assert(nb_stuffings == 0);
    }

    std::memcpy(buf + nb_buf, p, static_cast<size_t>(left));
    p += left;
    if ((ret = write_packet(writer, packet, buf, nb_buf)) != 0) return ret;
    if (pcr >= 0) last_pcr = pcr;
  }
  return ret;
}

std::string fr_ts_stream_type_name(int stream_type) {
  switch (stream_type) {
    case 0x00: return "Reserved";
    case 0x04: return "MP3";
    case 0x0F: return "AAC";
    case 0x10: return "MP4";
    case 0x11: return "MP4A";
    case 0x1B: return "H.264";
    case 0x81: return "AC3";
    case 0x8A: return "AudioDTS";
    default: return "Other";
  }
}
