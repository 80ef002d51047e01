/*
 * Turns encoded audio and video into RTMP messages and sends them through the client held by a
 * Context. Finished tag bodies go out lent or owned; raw data takes a longer path, split into ADTS
 * frames or NAL units, wrapped in FLV bodies and ending in fr_conn_send_owned_packet. What must
 * survive between calls sits in the Context: the AAC configuration, the last SPS and PPS, and the
 * flags telling whether a sequence header is due or was sent. Parameter sets therefore have to
 * arrive before the first picture, or that picture is refused.
 */
#include "flowrelay/rtmp_media.h"

#include <cstring>
#include <string>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/media/sniff.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp_context.h"
#include "flowrelay/socket_stream.h"

namespace {

constexpr int kNalIdr = 5;
constexpr int kNalNonIdr = 1;
constexpr int kNalAccessUnitDelimiter = 9;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
// Counts the terminator, so a buffer passed to copy_name needs 128 bytes for at most 127 of text.
constexpr int kNameSize = 128;

// Drops the message's references without freeing what they point to. A message that has a shared
// payload keeps its payload and size; just the inline part is cleared then.
void detach(FrSharedPtrMessage& msg) {
  msg.inline_payload.payload = nullptr;
  msg.inline_payload.size = 0;
  if (msg.shared_payload == nullptr) {
    msg.payload = nullptr;
    msg.size = 0;
  }
}

void copy_name(char* out, const std::string& text) {
  // A text of 200 bytes is cut to n = 127, with the terminator at out[127]; an empty one gives
  // just the terminator.
  const size_t n = text.size() < kNameSize - 1 ? text.size() : kNameSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

void fr_conn_detach_send_buffers(Context* rtmp) {
  if (rtmp == nullptr || rtmp->client == nullptr) return;
  detach(rtmp->client->audio_message);
  detach(rtmp->client->video_message);
}

int fr_conn_wait_readable(Context* rtmp, int ms) {
  if (rtmp == nullptr || rtmp->skt == nullptr) return -1;
  // Bytes the protocol has already taken off the socket no longer make it readable, so waiting on
  // the socket alone could time out with input at hand.
  if (rtmp->client != nullptr && rtmp->client->protocol->has_unread_input()) return 1;
  return rtmp->skt->wait_readable(ms);
}

int fr_conn_send_av_packet(Context* rtmp, char type, int timestamp, char* data, int size) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  FrRtmpClient* client = rtmp->client;
  FrMessageHeader header;
  FrSharedPtrMessage* msg = nullptr;
  if (type == FR_MSG_AUDIO) {
    header.set_as_audio(size, static_cast<uint32_t>(timestamp), rtmp->stream_id);
    // Audio and video have a reusable message each, so a lent audio send leaves the reference to
    // the last lent video buffer in place.
    msg = &client->audio_message;
  } else if (type == FR_MSG_VIDEO) {
    header.set_as_video(size, static_cast<uint32_t>(timestamp), rtmp->stream_id);
    msg = &client->video_message;
  } else {
    int ret = ERROR_UNKNOWN_TAG_TYPE;
    fr_error("rtmp unknown tag type=%#x. ret=%d", type, ret);
    return ret;
  }
  // Nothing is copied: the message points at data and still does so after the return, which is why
  // the caller must keep the buffer alive or detach it.
  int ret = msg->wrap_payload_inplace(&header, data, size);
  if (ret != 0) return ret;
  return client->send_message_keep(msg);
}

int fr_conn_send_owned_packet(Context* rtmp, char type, int timestamp, char* data, int size) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  FrSharedPtrMessage* msg = nullptr;
  // Takes over data even when it fails, so the error path below must not release it again.
  int ret = fr_make_rtmp_message_or_free(type, static_cast<uint32_t>(timestamp), data, size, rtmp->stream_id, &msg);
  if (ret != 0) return ret;
  return rtmp->client->send_message_then_free(msg, rtmp->stream_id);
}

bool fr_packet_is_metadata(char type, char* data, int size) {
  if (type != FR_MSG_AMF0_DATA) return false;
  FrStream stream;
  if (stream.attach(data, size) != 0) return false;
  std::string name;
  // Only the leading AMF0 string is decoded; a body that does not start with one is simply not
  // metadata, and what follows the name is not checked.
  if (fr_amf0_decode_string(&stream, name) != 0) return false;
  return name == "onMetaData" || name == "@setDataFrame";
}

int fr_conn_send_audio_frame(Context* context, char sound_format, char sound_rate, char sound_size, char sound_type,
                             char* data, int size, uint32_t timestamp) {
  fr_assert(context);
  if (sound_format == FrCodecAudioAAC) {
    // Tested before the connection's frame stream is touched, so refused data changes no state.
    if (!fr_buffer_is_adts(data, size)) {
      int ret = ERROR_RAW_NOT_ADTS;
      fr_error("aac data is not adts. size=%d, ret=%d", size, ret);
      return ret;
    }
    return fr_conn_send_adts_stream(context, sound_format, sound_rate, sound_size, sound_type, data, size, timestamp);
  }

  // Other formats have no frame headers to parse: the caller's four fields describe the data, and
  // the whole buffer becomes one tag.
  FrAdtsFrameInfo info;
  info.sound_format = sound_format;
  info.sound_rate = sound_rate;
  info.sound_size = sound_size;
  info.sound_type = sound_type;
  return fr_conn_send_audio_tag(context, data, size, &info, timestamp);
}

// The four sound parameters are unnamed because they are not used: next_adts_frame gets a fresh
// info for each frame to describe it.
int fr_conn_send_adts_stream(Context* rtmp, char, char, char, char, char* data, int size, uint32_t timestamp) {
  fr_assert(rtmp != 0);
  int ret = rtmp->aac_frames.attach(data, size);
  if (ret != 0) return ret;
  while (!rtmp->aac_frames.empty()) {
    char* frame = nullptr;
    int frame_size = 0;
    FrAdtsFrameInfo info;
    if ((ret = rtmp->aac_muxer.next_adts_frame(&rtmp->aac_frames, &frame, &frame_size, info)) != 0) {
      fr_error("read adts frame failed. ret=%d", ret);
      return ret;
    }
    // An error ends the walk at once; frames before it have already been sent and the rest of the
    // buffer is not.
    if ((ret = fr_conn_send_adts_frame(rtmp, &info, frame, frame_size, timestamp)) != 0) return ret;
  }
  return 0;
}

int fr_conn_send_adts_frame(Context* rtmp, FrAdtsFrameInfo* info, char* frame, int frame_size, uint32_t timestamp) {
  fr_assert(rtmp != 0);
  int ret = 0;
  // An empty aac_config is the sign that the sequence header is still due; the first frame stores
  // it and later frames skip this block.
  if (rtmp->aac_config.empty()) {
    std::string config;
    if ((ret = rtmp->aac_muxer.build_audio_specific_config(info, config)) != 0) {
      fr_error("build aac sequence header failed. ret=%d", ret);
      return ret;
    }
    rtmp->aac_config = config;
    info->aac_packet_type = 0;
    if ((ret = fr_conn_send_audio_tag(rtmp, &config[0], static_cast<int>(config.size()), info, timestamp)) != 0) {
      return ret;
    }
  }
  // The same info may just have carried 0 for the sequence header, so it is set to 1, raw AAC
  // data, before the frame itself is wrapped.
  info->aac_packet_type = 1;
  return fr_conn_send_audio_tag(rtmp, frame, frame_size, info, timestamp);
}

int fr_conn_send_audio_tag(Context* rtmp, char* frame, int frame_size, FrAdtsFrameInfo* info, uint32_t timestamp) {
  fr_assert(rtmp != 0);
  char* body = nullptr;
  int body_size = 0;
  int ret = rtmp->aac_muxer.build_flv_audio_body(frame, frame_size, info, timestamp, &body, &body_size);
  if (ret != 0) {
    fr_error("build flv audio body failed. ret=%d", ret);
    return ret;
  }
  // Hands body over for good: the owned send releases it whether or not it succeeds, so it must
  // not be used or freed after this.
  ret = fr_conn_send_owned_packet(rtmp, FR_MSG_AUDIO, static_cast<int>(timestamp), body, body_size);
  // A closed connection is returned like other errors but not logged, which keeps the log quiet
  // when a peer leaves in mid-stream.
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("send audio tag failed. ret=%d", ret);
  return ret;
}

bool fr_buffer_is_adts(char* data, int size) {
  FrStream stream;
  // The ADTS sync word is 12 bits long and so spans two bytes; an empty or one-byte buffer is
  // answered with false.
  if (stream.attach(data, size) != 0 || !stream.require(2)) return false;
  return fr_stream_at_adts_sync(&stream);
}

int fr_buffer_adts_length(char* data, int size) {
  if (size <= 7 || !fr_buffer_is_adts(data, size)) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  // The length sits in the low 2 bits of byte 3, all of byte 4 and the top 3 bits of byte 5. Bytes
  // 80 2E FF give 0 + 46 * 8 + 7 = 375. It counts the header and is not compared with size, so a
  // frame cut short still reports its full length.
  return (p[3] & 0x03) << 11 | p[4] << 3 | (p[5] & 0xE0) >> 5;
}

bool fr_buffer_has_annexb_prefix(char* data, int size, int* start_code_size) {
  FrStream stream;
  if (stream.attach(data, size) != 0) return false;
  return fr_stream_at_annexb_start_code(&stream, start_code_size);
}

int fr_conn_send_h264_frames(Context* rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts) {
  fr_assert(frames != 0);
  fr_assert(frames_size > 0);
  fr_assert(rtmp != 0);
  int ret = rtmp->h264_frames.attach(frames, frames_size);
  if (ret != 0) return ret;

  int remembered = 0;
  while (!rtmp->h264_frames.empty()) {
    char* frame = nullptr;
    int frame_size = 0;
    if ((ret = rtmp->h264_muxer.next_annexb_frame(&rtmp->h264_frames, &frame, &frame_size)) != 0) {
      fr_error("read h264 frame failed. ret=%d", ret);
      return ret;
    }
    // Nothing between two start codes is no unit; the walk goes on with the next.
    if (frame_size <= 0) continue;
    ret = fr_conn_send_h264_nal(rtmp, frame, frame_size, dts, pts);
    // These codes do not mean that the pictures failed. A buffer with a repeated SPS, a repeated
    // PPS and an IDR slice sends the slice and still returns ERROR_H264_SAME_PPS, so callers
    // should test the result with the fr_is_error functions before treating it as a failure.
    if (fr_is_error_no_sps_pps(ret) || fr_is_error_same_sps(ret) || fr_is_error_same_pps(ret)) {
      remembered = ret;
      continue;
    }
    if (ret != 0) return ret;
  }
  return remembered;
}

int fr_conn_send_h264_nal(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts) {
  fr_assert(rtmp != 0);
  if (frame_size < 1) return 0;
  FrRawH264Stream& muxer = rtmp->h264_muxer;
  // The type is the low five bits of the first byte: 0x67 gives 7, an SPS, and 0x65 gives 5, an
  // IDR slice.
  const int nal_type = frame[0] & 0x1F;

  if (nal_type == kNalSps) {
    std::string sps;
    int ret = muxer.take_sps(frame, frame_size, sps);
    if (ret != 0) return ret;
    // Too short to be one: a sequence header is never built from it.
    if (sps.empty()) return 0;
    // An identical set leaves sps_changed alone, so encoders that repeat their SPS before each
    // keyframe do not cause a new sequence header each time.
    if (sps == rtmp->last_sps) return ERROR_H264_SAME_SPS;
    rtmp->last_sps = sps;
    rtmp->sps_changed = true;
    return 0;
  }
  if (nal_type == kNalPps) {
    std::string pps;
    int ret = muxer.take_pps(frame, frame_size, pps);
    if (ret != 0) return ret;
    if (pps == rtmp->last_pps) return ERROR_H264_SAME_PPS;
    rtmp->last_pps = pps;
    rtmp->pps_changed = true;
    return 0;
  }
  // A delimiter counts here because it opens an access unit: it sends a pending sequence header,
  // and fr_conn_send_h264_picture then drops the delimiter itself.
  if (nal_type == kNalIdr || nal_type == kNalNonIdr || nal_type == kNalAccessUnitDelimiter) {
    int ret = fr_conn_send_h264_config(rtmp, dts, pts);
    if (ret != 0) return ret;
    return fr_conn_send_h264_picture(rtmp, frame, frame_size, dts, pts);
  }
  // Other types, SEI (6) among them, are dropped and reported as success.
  return 0;
}

int fr_conn_send_h264_config(Context* rtmp, uint32_t dts, uint32_t pts) {
  fr_assert(rtmp != 0);
  // One changed set is enough: a new PPS alone is sent together with the SPS already known.
  if (!rtmp->sps_changed && !rtmp->pps_changed) return 0;
  // Until both sets are known there is no record to build; the picture then reports 3043.
  if (rtmp->last_sps.size() < 4 || rtmp->last_pps.empty()) return 0;

  FrRawH264Stream& muxer = rtmp->h264_muxer;
  std::string record;
  int ret = muxer.build_avc_sequence_header(rtmp->last_sps, rtmp->last_pps, dts, pts, record);
  if (ret != 0) {
    fr_error("build avc sequence header failed. ret=%d", ret);
    return ret;
  }
  char* body = nullptr;
  int body_size = 0;
  // Frame type 1 and packet type 0 mark the body as a keyframe that carries the AVC sequence
  // header.
  if ((ret = muxer.build_flv_video_body(record, 1, 0, dts, pts, &body, &body_size)) != 0) {
    fr_error("build avc sequence header body failed. ret=%d", ret);
    return ret;
  }
  // Cleared only once the body exists: a failed build leaves the flags set, and the next picture
  // tries again.
  rtmp->sps_changed = false;
  rtmp->pps_changed = false;
  rtmp->sps_pps_sent = true;
  ret = fr_conn_send_owned_packet(rtmp, FR_MSG_VIDEO, static_cast<int>(dts), body, body_size);
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("send avc sequence header failed. ret=%d", ret);
  return ret;
}

int fr_conn_send_h264_picture(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts) {
  fr_assert(rtmp != 0);
  if (!rtmp->sps_pps_sent) return ERROR_H264_NO_SPS_PPS_YET;

  const int nal_type = frame[0] & 0x1F;
  // FLV frame type 1 is a keyframe and 2 an inter frame; 0 stays for units that are no picture,
  // which are not sent.
  int8_t frame_type = 0;
  if (nal_type == kNalIdr) frame_type = 1;
  if (nal_type == kNalNonIdr) frame_type = 2;
  if (frame_type == 0) return 0;

  FrRawH264Stream& muxer = rtmp->h264_muxer;
  std::string unit;
  // FLV carries NAL units behind a length instead of a start code. The unit becomes a message of
  // its own, so a picture of three slices goes out as three messages with the same dts.
  int ret = muxer.build_length_prefixed_frame(frame, frame_size, unit);
  if (ret != 0) return ret;
  char* body = nullptr;
  int body_size = 0;
  if ((ret = muxer.build_flv_video_body(unit, frame_type, 1, dts, pts, &body, &body_size)) != 0) {
    fr_error("build h264 picture body failed. ret=%d", ret);
    return ret;
  }
  ret = fr_conn_send_owned_packet(rtmp, FR_MSG_VIDEO, static_cast<int>(dts), body, body_size);
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("send h264 picture failed. ret=%d", ret);
  return ret;
}

int fr_conn_send_h264_picture_fwd(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts) {
  return fr_conn_send_h264_picture(rtmp, frame, frame_size, dts, pts);
}

int fr_conn_send_h264_config_fwd(Context* rtmp, uint32_t dts, uint32_t pts) {
  return fr_conn_send_h264_config(rtmp, dts, pts);
}

bool fr_is_error_no_sps_pps(int code) { return code == ERROR_H264_NO_SPS_PPS_YET; }

bool fr_is_error_same_sps(int code) { return code == ERROR_H264_SAME_SPS; }

bool fr_is_error_same_pps(int code) { return code == ERROR_H264_SAME_PPS; }

int fr_conn_read_command_status(Context* rtmp, char* name_out, char* level_out) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  // A named object, so it lasts until the function returns and spans both the receive and the
  // decoding.
  const FrConnExchange exchange(rtmp);
  FrCommonMessage* msg = nullptr;
  int ret = rtmp->client->recv_message(&msg);
  if (ret != 0) return ret;
  FrAutoFree(FrCommonMessage, msg);
  FrPacket* packet = nullptr;
  // The result is tested only after the guard on packet is declared, so a packet left by a failed
  // decode is released as well.
  const int decoded = rtmp->client->decode_message(msg, &packet, name_out);
  FrAutoFree(FrPacket, packet);
  // A message that does not decode was still read whole: nothing to report.
  if (decoded != 0) return 0;

  // A server's onStatus is a command without a class of its own: its information object is
  // the argument after the null.
  FrCallPacket* call = dynamic_cast<FrCallPacket*>(packet);
  // The cast gives null for other kinds of packet, so they end here just like commands with
  // another name.
  if (call == nullptr || call->command_name != "onStatus" || call->arguments == nullptr ||
      !call->arguments->is_object()) {
    return 0;
  }
  // Null when the object has no "level" or holds one that is not a string; level_out is then not
  // written.
  FrAmf0Any* level = call->arguments->as_object()->get_if_string("level");
  if (level != nullptr) copy_name(level_out, level->as_string());
  return 0;
}

}  // extern "C"
