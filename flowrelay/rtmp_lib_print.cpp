/*
 * Writes one report line per packet to standard output and gives the traffic counts of a
 * connection. The shorter print forms all end in fr_print_packet, which works out the pacing
 * figures, asks fr_flv_video_pts for the presentation time and picks the line format from that
 * result and the type. Data packets are also decoded and dumped value by value. Nothing about
 * earlier packets is remembered here, so the caller has to keep the last timestamp, its arrival
 * time and the count, and pass them in.
 */
#include "flowrelay/rtmp_lib_print.h"

#include <cstdio>

#include "flowrelay/local_time.h"
#include "flowrelay/media/clock.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp_context.h"
#include "flowrelay/rtmp_lib_amf0.h"
#include "flowrelay/rtmp_lib_flv.h"

namespace {

// Every AMF0 value of a data body, from its start until the bytes run out or one does not decode.
void print_amf0_values(char* data, int size) {
  int offset = 0;
  // Values stand back to back, and nparsed leads from one to the next. A body that begins with the
  // string "onMetaData" has its second value at offset 13: marker, two length bytes and ten
  // characters.
  while (offset < size) {
    int nparsed = 0;
    FrAmf0Any* value = fr_amf0_decode_bytes(data + offset, size - offset, &nparsed);
    // Without a decoded value there is no length to step over, so the rest is left unprinted.
    if (value == nullptr) return;
    char* text = fr_amf0_dump_text(value, nullptr, nullptr);
    // The text comes from the packet, so it is passed as an argument; used as the format itself, a
    // percent sign in it would be interpreted.
    std::printf("%s", text);
    delete[] text;
    fr_amf0_delete(value);
    offset += nparsed;
  }
}

}  // namespace

extern "C" {

int64_t fr_conn_sent_bytes(Context* rtmp) {
  // A NULL handle stops the process, whereas a handle that has no client yet is a normal state and
  // gives 0.
  fr_assert(rtmp != 0);
  return rtmp->client == nullptr ? 0 : rtmp->client->get_send_bytes();
}

int64_t fr_conn_received_bytes(Context* rtmp) {
  fr_assert(rtmp != 0);
  return rtmp->client == nullptr ? 0 : rtmp->client->get_recv_bytes();
}

int64_t fr_clock_ms() { return fr_refresh_time_cache(); }

int fr_print_packet(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp, int64_t pre_now,
                    int64_t starttime, int64_t nb_packets) {
  // Without a packet count there is no rate, rather than a division by zero.
  double pi = 0;
  // The time runs up to the previous arrival, not to now. From 1000 to 3000 with 50 packets, pi is
  // 40.0 ms and gfps 25.0.
  if (pre_now > starttime && nb_packets > 0) {
    pi = static_cast<double>(pre_now - starttime) / static_cast<double>(nb_packets);
  }
  const double gfps = pi > 0 ? 1000 / pi : 0;
  // Widened before subtracting, so a timestamp that steps back shows as negative: 1000 after 1040
  // gives -40, where unsigned arithmetic would give 4294967256.
  const int diff = pre_timestamp > 0 ? static_cast<int>(static_cast<int64_t>(timestamp) - pre_timestamp) : 0;
  const int ndiff = pre_now > 0 ? static_cast<int>(fr_clock_ms() - pre_now) : 0;
  const long long id = static_cast<long long>(nb_packets);
  const int dts = static_cast<int>(timestamp);

  uint32_t pts = 0;
  // Called for every type, as it doubles as the check of the body. Only video can fail it, so
  // DecodeError marks a video packet that is not AVC or is too short; other types come back with
  // pts equal to dts.
  if (fr_flv_video_pts(timestamp, type, data, size, &pts) != 0) {
    std::printf("[%s] Rtmp packet id=%lld/%.1f/%.1f, type=%s, dts=%d, ndiff=%d, diff=%d, size=%d, DecodeError\n",
                fr_format_local_time(), id, pi, gfps, fr_name_tag_type(type), dts, ndiff, diff, size);
  } else if (type == 9) {
    std::printf("[%s] Video packet id=%lld/%.1f/%.1f, type=%s, dts=%d, pts=%d, ndiff=%d, diff=%d, size=%d, %s(%s,%s)\n",
                fr_format_local_time(), id, pi, gfps, fr_name_tag_type(type), dts, static_cast<int>(pts), ndiff, diff,
                size, fr_name_video_codec(fr_flv_video_codec(data, size)),
                fr_name_avc_packet_type(fr_flv_avc_packet_type(data, size)),
                fr_name_frame_type(fr_flv_video_frame_type(data, size)));
  } else if (type == 8) {
    // A body starting AF 01 (hex) ends the line with AAC(44KHz,16bit,Stereo,Raw). For formats
    // other than AAC the last name is Unknown.
    std::printf(
        "[%s] Audio packet id=%lld/%.1f/%.1f, type=%s, dts=%d, pts=%d, ndiff=%d, diff=%d, size=%d, %s(%s,%s,%s,%s)\n",
        fr_format_local_time(), id, pi, gfps, fr_name_tag_type(type), dts, static_cast<int>(pts), ndiff, diff, size,
        fr_name_sound_format(fr_flv_sound_format(data, size)), fr_name_sound_rate(fr_flv_sound_rate(data, size)),
        fr_name_sound_size(fr_flv_sound_size(data, size)), fr_name_sound_type(fr_flv_sound_type(data, size)),
        fr_name_aac_packet_type(fr_flv_aac_packet_type(data, size)));
  } else if (type == 18) {
    std::printf("[%s] Data packet id=%lld/%.1f/%.1f, type=%s, time=%d, ndiff=%d, diff=%d, size=%d\n",
                fr_format_local_time(), id, pi, gfps, fr_name_tag_type(type), dts, ndiff, diff, size);
    print_amf0_values(data, size);
  } else {
    // Through uint8_t first, so that a negative type prints as two hex digits, 0xff for -1, and
    // not sign-extended to 0xffffffff.
    std::printf("[%s] Rtmp packet id=%lld/%.1f/%.1f, type=%#x, dts=%d, pts=%d, ndiff=%d, diff=%d, size=%d\n",
                fr_format_local_time(), id, pi, gfps, static_cast<unsigned>(static_cast<uint8_t>(type)), dts,
                static_cast<int>(pts), ndiff, diff, size);
  }
  return 0;
}

int fr_print_packet_basic(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp,
                          int64_t pre_now) {
  // With starttime 0 the time test in fr_print_packet can still pass; it is the packet count of 0
  // that keeps both rates at 0.
  return fr_print_packet(type, timestamp, data, size, pre_timestamp, pre_now, 0, 0);
}

int fr_print_packet_nopts(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp) {
  return fr_print_packet(type, timestamp, data, size, pre_timestamp, 0, 0, 0);
}

int fr_print_packet_short(char type, uint32_t timestamp, char* data, int size) {
  return fr_print_packet(type, timestamp, data, size, 0, 0, 0, 0);
}

}  // extern "C"
