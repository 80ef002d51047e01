// The drivers' media-type builders on arbitrary codec codes and configuration bytes, laid out
// as a StreamInfo carries them: codes, the audio length, then the configuration bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "share/media_type_builders.h"

namespace {

// The audio builder reads its whole configuration record whatever the length says, as the
// StreamInfo field it is given always holds it.
const size_t kAudioField = 128;

void CheckAudio(const CMediaType& type, HRESULT hr, int codec) {
  if (hr != S_OK) {
    if (hr != E_FAIL) std::abort();
    return;
  }
  const ULONG expected = codec == AUDIO_CODEC_AAC ? 20 : 18;
  if (type.cbFormat != expected || type.pbFormat == nullptr || type.majortype != MEDIATYPE_Audio) std::abort();
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof(wave));
  if (wave.wFormatTag != static_cast<WORD>(codec) || wave.cbSize != 0 || type.lSampleSize != wave.nAvgBytesPerSec)
    std::abort();
}

void CheckVideo(const CMediaType& type, HRESULT hr, const std::vector<BYTE>& config) {
  if (hr != S_OK) {
    if (hr != E_FAIL) std::abort();
    return;
  }
  if (type.cbFormat != sizeof(VIDEOINFOHEADER) + config.size() || type.majortype != MEDIATYPE_Video) std::abort();
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.pbFormat, sizeof(info));
  if (info.bmiHeader.biWidth <= 0 || info.bmiHeader.biHeight <= 0) std::abort();
  if (std::memcmp(type.pbFormat + sizeof(info), config.data(), config.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int audioCodec = static_cast<int8_t>(data[0]);
  const int videoCodec = static_cast<int8_t>(data[1]);
  const int audioLength = data[2];
  const std::vector<BYTE> config(data + 3, data + size);

  std::vector<BYTE> audioField(kAudioField, 0);
  std::copy(config.begin(), config.begin() + static_cast<long>(std::min(config.size(), kAudioField)), audioField.begin());

  // One type built twice: a rebuild replaces what the first build left.
  CMediaType audio;
  for (int pass = 0; pass < 2; ++pass) {
    CheckAudio(audio, MakeAudioMediaType(&audio, audioCodec, audioField.data(), audioLength), audioCodec);
  }
  CMediaType video;
  for (int pass = 0; pass < 2; ++pass) {
    CheckVideo(video, MakeVideoMediaType(&video, videoCodec, config.data(), static_cast<int>(config.size())), config);
  }
  return 0;
}
