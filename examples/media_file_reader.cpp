/*
 * Cuts an Annex-B H.264 file into access units and an ADTS file into frames, handing out pointers
 * into a buffer that each reader owns and reuses. AccessUnitReader::Next scans the bytes between
 * begin_ and end_; when they do not show where the unit stops, it calls Fill and scans again from
 * the start of that unit. Open has to succeed before Next returns anything.
 */
#include "examples/media_file_reader.h"

#include <cstring>

#include "share/sps/annexb.h"

namespace {

const int kNalSlice = 1;
const int kNalIdr = 5;
const int kNalSei = 6;
const int kNalAud = 9;
const size_t kAdtsHeader = 7;

int StartCodeSize(const uint8_t* unit) { return unit[2] == 1 ? 3 : 4; }

}  // namespace

AccessUnitReader::AccessUnitReader(size_t bufferSize) : buffer_(bufferSize) {}

AccessUnitReader::~AccessUnitReader() {
  if (file_) fclose(file_);
}

bool AccessUnitReader::Open(const char* path) {
  file_ = fopen(path, "rb");
  return file_ != nullptr;
}

// Slides the unread bytes to the front and tops the buffer up, which ends the life of pointers
// handed out earlier. False means that one unfinished unit fills the whole buffer; reaching the
// end of the file still gives true, with eof_ set.
bool AccessUnitReader::Fill() {
  if (begin_) {
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  end_ += fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  eof_ = feof(file_) || ferror(file_);
  return true;
}

bool AccessUnitReader::Next(const uint8_t** data, size_t* size, bool* keyframe) {
  if (!file_ || failed_) return false;
  for (;;) {
    const uint8_t* base = buffer_.data() + begin_;
    const uint8_t* end = buffer_.data() + end_;
    int code = 0;
    const uint8_t* first = H264_FindStartCode(base, static_cast<int>(end - base), &code);
    bool more = !first;
    const uint8_t* unit = first;
    bool slices = false;
    bool key = false;
    // Walk the units until one opens the next access unit: a delimiter, SEI or parameter set
    // after a slice, or a slice whose first_mb_in_slice is 0.
    while (unit && !more) {
      const uint8_t* nal = unit + code;
      if (end - nal < 2 && !eof_) {
        more = true;
        break;
      }
      int nextCode = 0;
      const uint8_t* next = H264_FindStartCode(nal, static_cast<int>(end - nal), &nextCode);
      if (!next && !eof_) {
        more = true;
        break;
      }
      const int type = nal < end ? nal[0] & 0x1F : 0;
      const bool slice = type == kNalSlice || type == kNalIdr;
      // first_mb_in_slice is Exp-Golomb coded right after the NAL header byte, and 0 is the single
      // bit 1, so the top bit of nal[1] answers the question.
      const bool opens = (type >= kNalSei && type <= kNalAud) || (slice && end - nal >= 2 && (nal[1] & 0x80));
      if (slices && opens) {
        *data = first;
        *size = static_cast<size_t>(unit - first);
        *keyframe = key;
        begin_ = static_cast<size_t>(unit - buffer_.data());
        return true;
      }
      slices = slices || slice;
      key = key || type == kNalIdr;
      if (!next) {
        // The file's last access unit.
        *data = first;
        *size = static_cast<size_t>(end - first);
        *keyframe = key;
        begin_ = end_;
        // Trailing units without a slice make no picture, so they end the stream instead of being
        // returned.
        return slices;
      }
      unit = next;
      code = nextCode;
    }
    if (eof_) {
      begin_ = end_;
      return false;
    }
    if (!Fill()) {
      failed_ = true;
      return false;
    }
  }
}

// The length field has 13 bits, so 8191 is its maximum and a frame cannot overrun the buffer.
AdtsReader::AdtsReader() : frame_(kAdtsHeader + 8191) {}

AdtsReader::~AdtsReader() {
  if (file_) fclose(file_);
}

bool AdtsReader::Open(const char* path) {
  file_ = fopen(path, "rb");
  return file_ != nullptr;
}

bool AdtsReader::Next(const uint8_t** data, size_t* size) {
  if (!file_ || failed_) return false;
  uint8_t* h = frame_.data();
  const size_t got = fread(h, 1, kAdtsHeader, file_);
  if (got == 0) return false;
  // The 13 bits span three bytes: h[3] = 0x80, h[4] = 0x2E, h[5] = 0x7F give 0 + 368 + 3 = 371,
  // header included.
  const size_t length = static_cast<size_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
  // The body is read last, once length is known to be at least 7; otherwise the subtraction would
  // wrap.
  if (got < kAdtsHeader || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || length < kAdtsHeader ||
      fread(h + kAdtsHeader, 1, length - kAdtsHeader, file_) != length - kAdtsHeader) {
    failed_ = true;
    return false;
  }
  *data = h;
  *size = length;
  return true;
}

std::vector<uint8_t> ParameterSets(const uint8_t* unit, size_t size) {
  BYTE* sps = nullptr;
  BYTE* pps = nullptr;
  int spsLength = 0;
  int ppsLength = 0;
  std::vector<uint8_t> out;
  if (!H264_FindSpsPps(unit, static_cast<int>(size), &sps, &spsLength, &pps, &ppsLength)) return out;
  for (auto [set, length] : {std::pair<const BYTE*, int>{sps, spsLength}, {pps, ppsLength}}) {
    // The length found counts the start code, which may be 3 or 4 bytes; it is replaced by the
    // 4-byte form.
    const int code = StartCodeSize(set);
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), set + code, set + length);
  }
  return out;
}
