// Annex-B start-code and parameter-set scanning on arbitrary bytes: every unit found lies inside
// the buffer and begins with a start code.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "share/sps/annexb.h"

namespace {

bool IsStartCode(const BYTE* p, int size) {
  return size == 3 ? p[0] == 0 && p[1] == 0 && p[2] == 1 : size == 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

void CheckUnit(const BYTE* data, int length, const BYTE* unit, int unitLength, int type) {
  if (unit < data || unitLength < 4 || unit + unitLength > data + length) std::abort();
  const int size = unit[2] == 1 ? 3 : 4;
  if (unitLength <= size || !IsStartCode(unit, size) || (unit[size] & 0x1F) != type) std::abort();
}

// The start code at the first offset from 0 to length - 5 where one begins, byte by byte.
const BYTE* FirstStartCode(const BYTE* data, int length, int* size) {
  for (int i = 0; i + 5 <= length; i++) {
    if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || (data[i + 2] == 0 && data[i + 3] == 1))) {
      *size = data[i + 2] == 1 ? 3 : 4;
      return data + i;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<BYTE> bytes(data, data + size);
  const BYTE* p = bytes.data();
  const int length = static_cast<int>(bytes.size());

  int codeSize = 0;
  const BYTE* code = H264_FindStartCode(p, length, &codeSize);
  if (code != nullptr && (code < p || code + 5 > p + length || !IsStartCode(code, codeSize))) std::abort();
  int firstSize = 0;
  if (code != FirstStartCode(p, length, &firstSize) || (code != nullptr && codeSize != firstSize)) std::abort();

  // Every start code in turn, as the publisher splits its input.
  for (const BYTE* at = p; (code = H264_FindStartCode(at, static_cast<int>(p + length - at), &codeSize)) != nullptr;
       at = code + codeSize) {
    if (code < at || !IsStartCode(code, codeSize)) std::abort();
  }

  BYTE* sps = nullptr;
  BYTE* pps = nullptr;
  int spsLength = -1;
  int ppsLength = -1;
  if (H264_FindSpsPps(p, length, &sps, &spsLength, &pps, &ppsLength) == 1) {
    CheckUnit(p, length, sps, spsLength, 7);
    CheckUnit(p, length, pps, ppsLength, 8);
  }
  sps = pps = nullptr;
  if (H264_GetSpsPps(p, length, &sps, &spsLength, &pps, &ppsLength) == 1) {
    CheckUnit(p, length, sps, spsLength, 7);
    CheckUnit(p, length, pps, ppsLength, 8);
    if (sps + spsLength != pps) std::abort();
  }
  H264_GetSpsPps(p, length, nullptr, nullptr, nullptr, nullptr);
  return 0;
}
