// H.264 and HEVC SPS picture-size parsers on arbitrary bytes: a size only when both sides are positive.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "share/sps/h264_sps.h"
#include "share/sps/hevc_sps.h"

namespace {

void Check(int (*parse)(const BYTE*, int, int*, int*), const std::vector<BYTE>& data) {
  int width = -1;
  int height = -1;
  const int result = parse(data.data(), static_cast<int>(data.size()), &width, &height);
  if (result == 1 && (width <= 0 || height <= 0)) std::abort();
  if (result != 1 && (result != 0 || width != -1 || height != -1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past its end is an overrun that the address sanitizer reports.
  const std::vector<BYTE> bytes(data, data + size);
  Check(H264_GetPictureSize, bytes);
  Check(HEVC_GetPictureSize, bytes);
  // The HEVC parser takes the payload after a start code and the 2-byte NAL unit header.
  if (bytes.size() > 6) Check(HEVC_GetPictureSize, std::vector<BYTE>(bytes.begin() + 6, bytes.end()));
  return 0;
}
