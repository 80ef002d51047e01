/*
 * Splits an Annex-B buffer at its start codes and picks out the H.264 parameter sets. Both lookups
 * take a unit, read its type from the byte behind the start code and search on for the next unit,
 * whose position also ends the current one. Nothing is copied, so the results live only as long as
 * the caller's buffer.
 */
#include "share/sps/annexb.h"

#include <cstring>

namespace {

const int kNalSps = 7;
const int kNalPps = 8;

// The next start code is searched from 4 bytes past the current one.
const BYTE* NextStartCode(const BYTE* data, int length, const BYTE* current, int* startCodeSize) {
  // 00 00 00 01 holds 00 00 01 one byte further on; stepping over 4 bytes keeps the same start
  // code from being found twice.
  const BYTE* from = current + 4;
  return H264_FindStartCode(from, length - static_cast<int>(from - data), startCodeSize);
}

int UnitLength(const BYTE* data, int length, const BYTE* unit, const BYTE* next) {
  return static_cast<int>((next ? next : data + length) - unit);
}

}  // namespace

const BYTE* H264_FindStartCode(const BYTE* data, int length, int* startCodeSize) {
  // Stopping 5 bytes before the end keeps p[4] readable, so the header byte at unit[size] exists
  // for both start code sizes.
  if (!data || length < 5) return nullptr;
  // Offsets 0 to length - 5 in turn. Every start code opens with a zero byte, which entropy-coded
  // slice data holds rarely: memchr passes over the rest many bytes at a time.
  const BYTE* last = data + length - 5;
  for (const BYTE* p = data; p <= last; ++p) {
    p = static_cast<const BYTE*>(std::memchr(p, 0, static_cast<size_t>(last - p) + 1));
    if (!p) return nullptr;
    if (p[1] != 0) continue;
    if (p[2] == 1 || (p[2] == 0 && p[3] == 1)) {
      if (startCodeSize) *startCodeSize = p[2] == 1 ? 3 : 4;
      return p;
    }
  }
  return nullptr;
}

int H264_FindSpsPps(const BYTE* data, int length, BYTE** sps, int* spsLength, BYTE** pps, int* ppsLength) {
  int size = 0;
  const BYTE* unit = H264_FindStartCode(data, length, &size);
  bool haveSps = false;
  bool havePps = false;
  while (unit && !(haveSps && havePps)) {
    const int type = unit[size] & 0x1F;
    int nextSize = 0;
    const BYTE* next = NextStartCode(data, length, unit, &nextSize);
    if (type == kNalSps && !haveSps) {
      // Each result is written as soon as its unit turns up, so one pair may be set although the
      // return value is 0.
      haveSps = true;
      *sps = const_cast<BYTE*>(unit);
      *spsLength = UnitLength(data, length, unit, next);
    } else if (type == kNalPps && !havePps) {
      havePps = true;
      *pps = const_cast<BYTE*>(unit);
      *ppsLength = UnitLength(data, length, unit, next);
    }
    unit = next;
    size = nextSize;
  }
  return haveSps && havePps ? 1 : 0;
}

int H264_GetSpsPps(const BYTE* data, int length, BYTE** sps, int* spsLength, BYTE** pps, int* ppsLength) {
  int size = 0;
  const BYTE* first = H264_FindStartCode(data, length, &size);
  if (!first || (first[size] & 0x1F) != kNalSps) return 0;
  const BYTE* second = NextStartCode(data, length, first, &size);
  if (!second || (second[size] & 0x1F) != kNalPps) return 0;
  const BYTE* third = NextStartCode(data, length, second, nullptr);
  // Written only past both checks, so a return of 0 leaves the outputs untouched.
  if (sps) *sps = const_cast<BYTE*>(first);
  if (spsLength) *spsLength = UnitLength(data, length, first, second);
  if (pps) *pps = const_cast<BYTE*>(second);
  if (ppsLength) *ppsLength = UnitLength(data, length, second, third);
  return 1;
}
