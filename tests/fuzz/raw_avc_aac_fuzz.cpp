// Raw Annex-B and ADTS framing over arbitrary bytes: every frame lies inside the data, the
// splitters always move on, the bodies built from the frames have their promised sizes, and a
// parameter set too long for the sequence header's 16-bit length is refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/media/stream.h"

namespace {

// Being inclusive at the end, the check lets an empty frame sit exactly at the end of the data.
void CheckFrame(const std::vector<char>& d, const char* frame, int nb_frame) {
  if (nb_frame < 0 || frame < d.data() || frame + nb_frame > d.data() + d.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> d(data, data + size);

  FrStream s;
  if (s.attach(d.data(), static_cast<int>(d.size())) != 0) std::abort();
  FrRawH264Stream h264;
  std::string sps, pps, out;
  while (!s.empty()) {
    const int before = s.offset();
    char* frame = nullptr;
    int nb_frame = 0;
    if (h264.next_annexb_frame(&s, &frame, &nb_frame) != 0) {
      // A refused call must leave the offset where it was; the loop then stops, as a retry would
      // see the same bytes.
      if (s.offset() != before) std::abort();
      break;
    }
    if (s.offset() <= before) std::abort();
    CheckFrame(d, frame, nb_frame);
    // An empty frame has no NAL header byte to classify, so it is only checked for its place.
    if (nb_frame == 0) continue;
    if (h264.is_sps_frame(frame, nb_frame)) h264.take_sps(frame, nb_frame, sps);
    if (h264.is_pps_frame(frame, nb_frame)) h264.take_pps(frame, nb_frame, pps);
    // Both sets persist across frames, so once a pair is known the header is rebuilt on each later
    // non-empty frame.
    if (sps.size() >= 4 && !pps.empty()) {
      // The marker shows whether a refused build touched its output.
      out = "unchanged";
      const int ret = h264.build_avc_sequence_header(sps, pps, 0, 0, out);
      // The SPS is judged first: with both sets at 65536 bytes its error is expected, while 65535
      // still fits.
      const int refused = sps.size() > 0xFFFF ? ERROR_RAW_SPS_EMPTY : pps.size() > 0xFFFF ? ERROR_RAW_PPS_EMPTY : 0;
      if (ret != refused) std::abort();
      // The 11 bytes are the record's fixed fields: 6 up to the SPS count, 2 for the SPS length, 1
      // for the PPS count, 2 for the PPS length.
      if (ret == 0 ? out.size() != 11 + sps.size() + pps.size() : out != "unchanged") std::abort();
    }
    h264.build_length_prefixed_frame(frame, nb_frame, out);
    char* body = nullptr;
    int nb_body = 0;
    h264.build_flv_video_body(out, 1, 1, 0, 40, &body, &nb_body);
    // A 100-byte frame gives 109: 5 bytes of FLV video header and a 4-byte NAL length come first.
    if (nb_body != nb_frame + 9) std::abort();
    delete[] body;
  }

  // Attaching again rewinds to the first byte, so the same input is now read as ADTS.
  if (s.attach(d.data(), static_cast<int>(d.size())) != 0) std::abort();
  FrRawAacStream aac;
  while (!s.empty()) {
    const int before = s.offset();
    char* frame = nullptr;
    int nb_frame = 0;
    FrAdtsFrameInfo info;
    if (aac.next_adts_frame(&s, &frame, &nb_frame, info) != 0) break;
    if (s.offset() <= before) std::abort();
    CheckFrame(d, frame, nb_frame);
    // The frame length counts the ADTS header too, so it equals all the bytes consumed.
    if (info.frame_length != s.offset() - before) std::abort();
    aac.build_audio_specific_config(&info, out);
    char* body = nullptr;
    int nb_body = 0;
    info.aac_packet_type = 1;
    aac.build_flv_audio_body(frame, nb_frame, &info, 0, &body, &nb_body);
    // The 2 extra bytes are the sound format and the AAC packet type, 1 for raw data.
    if (nb_body != nb_frame + 2) std::abort();
    delete[] body;
  }
  return 0;
}
