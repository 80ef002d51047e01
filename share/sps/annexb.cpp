#include "share/sps/annexb.h"

namespace {

const int kNalSps = 7;
const int kNalPps = 8;

// The next start code is searched from 4 bytes past the current one.
const BYTE* NextStartCode(const BYTE* data, int length, const BYTE* current, int* startCodeSize) {
  const BYTE* from = current + 4;
  return H264_FindStartCode(from, length - static_cast<int>(from - data), startCodeSize);
}

int UnitLength(const BYTE* data, int length, const BYTE* unit, const BYTE* next) {
  return static_cast<int>((next ? next : data + length) - unit);
}

}  // namespace

const BYTE* H264_FindStartCode(const BYTE* data, int length, int* startCodeSize) {
  if (!data) return nullptr;
  for (int i = 0; i + 5 <= length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    int size = 0;
    if (data[i + 2] == 1) {
      size = 3;
    } else if (data[i + 2] == 0 && data[i + 3] == 1) {
      size = 4;
    } else {
      continue;
    }
    if (startCodeSize) *startCodeSize = size;
    return data + i;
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
  if (sps) *sps = const_cast<BYTE*>(first);
  if (spsLength) *spsLength = UnitLength(data, length, first, second);
  if (pps) *pps = const_cast<BYTE*>(second);
  if (ppsLength) *ppsLength = UnitLength(data, length, second, third);
  return 1;
}
