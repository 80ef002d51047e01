/*
 * Checks how CBaseDriver turns a codec code and configuration bytes into a DirectShow media type.
 * Helpers copy the format block out, so its header can be compared with worked values and its tail
 * with the configuration. The builders differ on refusal: BuildAudioType leaves an empty type,
 * which ExpectEmpty checks, while BuildVideoType leaves the type as it was, which Snapshot checks.
 * Two tests also run over fixture tables, one for AAC and one for H.264.
 */
#include "driver/base_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/codec_fixtures.h"

using fixtures::BitWriter;
using fixtures::Bytes;
using fixtures::FromHex;
using fixtures::Join;

namespace {

Bytes FormatBytes(const AM_MEDIA_TYPE& mt) {
  return mt.pbFormat ? Bytes(mt.pbFormat, mt.pbFormat + mt.cbFormat) : Bytes();
}

// Copies rather than casts, because pbFormat is a plain byte pointer. The block must hold a whole
// WAVEFORMATEX and is not checked here, so callers first assert that the build succeeded.
WAVEFORMATEX Wave(const AM_MEDIA_TYPE& mt) {
  WAVEFORMATEX w;
  std::memcpy(&w, mt.pbFormat, sizeof(w));
  return w;
}

VIDEOINFOHEADER VideoInfo(const AM_MEDIA_TYPE& mt) {
  VIDEOINFOHEADER v;
  std::memcpy(&v, mt.pbFormat, sizeof(v));
  return v;
}

// The empty type is not all zeros: samples count as fixed in size, with a sample size of 1.
void ExpectEmpty(const CMediaType& mt) {
  EXPECT_EQ(mt.majortype, GUID{});
  EXPECT_EQ(mt.subtype, GUID{});
  EXPECT_EQ(mt.formattype, GUID{});
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
}

// A copy of everything a build can change, to show that a refused build changed nothing.
struct Snapshot {
  GUID major, sub, format;
  ULONG sampleSize;
  Bytes block;
  // Only compared, never read through: a build that swapped the block for an equal copy elsewhere
  // would fail on it.
  const BYTE* blockAddress;
  explicit Snapshot(const CMediaType& mt)
      : major(mt.majortype), sub(mt.subtype), format(mt.formattype), sampleSize(mt.lSampleSize),
        block(FormatBytes(mt)), blockAddress(mt.pbFormat) {}
  void ExpectSame(const CMediaType& mt) const {
    EXPECT_EQ(mt.majortype, major);
    EXPECT_EQ(mt.subtype, sub);
    EXPECT_EQ(mt.formattype, format);
    EXPECT_EQ(mt.lSampleSize, sampleSize);
    EXPECT_EQ(mt.pbFormat, blockAddress);
    EXPECT_EQ(FormatBytes(mt), block);
  }
};

const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSps640x480 = {0x67, 0x42, 0x00, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0x40};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};

// Progressive Baseline SPS of the given size in macroblocks, cropped on the right by rightCrop units.
Bytes BaselineSps(uint64_t mbWidth, uint64_t mbHeight, uint64_t rightCrop) {
  BitWriter w;
  // Order count type 2 has no fields of its own, so the reference frame count follows at once.
  // Both sizes are stored minus one.
  w.U(8, 66).U(8, 0).U(8, 30).Ue(0).Ue(0).Ue(2).Ue(1).U(1, 0).Ue(mbWidth - 1).Ue(mbHeight - 1).U(1, 1).U(1, 1);
  // The crop offsets run left, right, top, bottom. In this 4:2:0 stream one right unit removes two
  // pixels.
  w.U(1, 1).Ue(0).Ue(rightCrop).Ue(0).Ue(0).U(1, 0).Trailing();
  return Join({{0x67}, w.bytes()});
}

}  // namespace

TEST(BuildAudioType, EveryCodecCode) {
  // Little-endian WAVEFORMATEX bytes: 0x80 then 0xBB is 0xBB80, or 48000. Block alignment and byte
  // rate stay zero here, so the build has to work them out.
  Bytes pcmStereo(18, 0);
  pcmStereo[2] = 2;  // channels
  pcmStereo[4] = 0x80;  // 48000 Hz
  pcmStereo[5] = 0xBB;
  pcmStereo[14] = 16;  // bits
  Bytes pcm8bit(16, 0);
  pcm8bit[2] = 1;
  pcm8bit[4] = 0x22;  // 22050 Hz
  pcm8bit[5] = 0x56;
  pcm8bit[14] = 8;
  // align is channels times bits over 8, and avg is rate times align: 48000 Hz stereo at 16 bits
  // gives 4 and 192000. The AAC bytes 0x12 0x10 pack object type 2, rate index 4 (44100 Hz) and
  // two channels.
  struct Case {
    const char* name;
    int codec;
    Bytes config;
    WORD channels;
    DWORD rate;
    WORD bits, align;
    DWORD avg;
  } cases[] = {
      {"AAC 44100 stereo", AUDIO_CODEC_AAC, {0x12, 0x10}, 2, 44100, 16, 4, 176400},
      {"AAC 8000 mono", AUDIO_CODEC_AAC, {0x15, 0x88}, 1, 8000, 16, 2, 16000},
      {"8 kHz A", AUDIO_CODEC_8K_A, {}, 1, 8000, 16, 2, 16000},
      {"8 kHz B", AUDIO_CODEC_8K_B, {}, 1, 8000, 16, 2, 16000},
      {"16 kHz", AUDIO_CODEC_16K, {}, 1, 16000, 16, 2, 32000},
      {"PCM 48000 stereo", AUDIO_CODEC_PCM, pcmStereo, 2, 48000, 16, 4, 192000},
      {"PCM 22050 8-bit", AUDIO_CODEC_PCM, pcm8bit, 1, 22050, 8, 1, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType mt;
    ASSERT_EQ(CBaseDriver::BuildAudioType(&mt, c.codec, c.config.empty() ? nullptr : c.config.data(),
                                          static_cast<int>(c.config.size())),
              S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, c.avg);
    const bool aac = c.codec == AUDIO_CODEC_AAC;
    ASSERT_EQ(mt.cbFormat, aac ? 20u : 18u);
    const WAVEFORMATEX w = Wave(mt);
    // The tag carries the driver's codec code, even where the subtype says PCM for AAC.
    EXPECT_EQ(w.wFormatTag, c.codec);
    EXPECT_EQ(w.nChannels, c.channels);
    EXPECT_EQ(w.nSamplesPerSec, c.rate);
    EXPECT_EQ(w.wBitsPerSample, c.bits);
    EXPECT_EQ(w.nBlockAlign, c.align);
    EXPECT_EQ(w.nAvgBytesPerSec, c.avg);
    // Stays 0 for AAC too, so the two configuration bytes behind the header show only in cbFormat.
    EXPECT_EQ(w.cbSize, 0);
    if (aac) {
      EXPECT_EQ(Bytes(mt.pbFormat + 18, mt.pbFormat + 20), c.config);
    }
  }
}

TEST(BuildAudioType, FfmpegAacConfigs) {
  const auto rows = fixtures::ReadTable("aac_adts.txt");
  // An empty table would let the loop pass with nothing checked.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const Bytes config = FromHex(row[3]);
    CMediaType mt;
    const HRESULT hr = CBaseDriver::BuildAudioType(&mt, AUDIO_CODEC_AAC, config.data(), 2);
    // Six channels are refused, and a refused type has no block for Wave to copy, so the rate
    // check is skipped.
    if (std::stoi(row[2]) == 6) {  // channel configuration 6
      EXPECT_EQ(hr, E_FAIL);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Wave(mt).nSamplesPerSec, static_cast<DWORD>(std::stoi(row[1])));
  }
}

// A refused build frees the block it started and leaves the empty type, whatever was there before.
TEST(BuildAudioType, RefusedCodesLeaveTheEmptyType) {
  // Object type 2, rate index 3 and channel configuration 6.
  const Bytes sixChannels = {0x11, 0xB0};
  struct Case {
    const char* name;
    int codec;
    const BYTE* config;
  } cases[] = {
      {"code 4", 4, nullptr},
      {"code 6", 6, nullptr},
      {"code -1", -1, nullptr},
      {"AAC with six channels", AUDIO_CODEC_AAC, sixChannels.data()},
      {"AAC without configuration", AUDIO_CODEC_AAC, nullptr},
      {"PCM without configuration", AUDIO_CODEC_PCM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType mt;
    const Bytes aac = {0x12, 0x10};
    // Build a valid type first, so that the refusal has a block and filled fields to clear.
    ASSERT_EQ(CBaseDriver::BuildAudioType(&mt, AUDIO_CODEC_AAC, aac.data(), 2), S_OK);
    EXPECT_EQ(CBaseDriver::BuildAudioType(&mt, c.codec, c.config, 2), E_FAIL);
    ExpectEmpty(mt);
  }
}

TEST(BuildVideoType, SizedFromTheSps) {
  const Bytes config = Join({kSc4, kSps640x480, kSc4, kPps});
  CMediaType mt;
  ASSERT_EQ(CBaseDriver::BuildVideoType(&mt, VIDEO_CODEC_H264, config.data(), static_cast<int>(config.size())), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YV12);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 460800u);
  ASSERT_EQ(mt.cbFormat, 88u + config.size());
  EXPECT_EQ(Bytes(mt.pbFormat + 88, mt.pbFormat + mt.cbFormat), config);

  // 400000 units of 100 ns make 40 ms a frame, and 640 x 480 at 12 bits a pixel makes 460800
  // bytes. Comparing raw bytes also requires the fields not set here to be zero.
  VIDEOINFOHEADER expected = {};
  expected.AvgTimePerFrame = 400000;
  expected.bmiHeader.biSize = 40;
  expected.bmiHeader.biWidth = 640;
  expected.bmiHeader.biHeight = 480;
  expected.bmiHeader.biPlanes = 1;
  expected.bmiHeader.biBitCount = 12;
  expected.bmiHeader.biCompression = 0x32315659;
  expected.bmiHeader.biSizeImage = 460800;
  const BYTE* raw = reinterpret_cast<const BYTE*>(&expected);
  EXPECT_EQ(Bytes(mt.pbFormat, mt.pbFormat + 88), Bytes(raw, raw + 88));
}

TEST(BuildVideoType, RowsPadTo32Bits) {
  // 41 macroblocks are 656 pixels, less 7 crop units of two, which leaves 642. A row of 642 x 12
  // bits is 963 bytes, padded to 964. These start codes have three bytes instead of four.
  const Bytes config = Join({{0, 0, 1}, BaselineSps(41, 30, 7), {0, 0, 1}, kPps});
  CMediaType mt;
  ASSERT_EQ(CBaseDriver::BuildVideoType(&mt, VIDEO_CODEC_H264, config.data(), static_cast<int>(config.size())), S_OK);
  const VIDEOINFOHEADER v = VideoInfo(mt);
  EXPECT_EQ(v.bmiHeader.biWidth, 642);
  EXPECT_EQ(v.bmiHeader.biHeight, 480);
  EXPECT_EQ(v.bmiHeader.biSizeImage, 964u * 480u);
  EXPECT_EQ(mt.lSampleSize, 964u * 480u);
  EXPECT_EQ(mt.cbFormat, 88u + config.size());
}

TEST(BuildVideoType, Libx264Configurations) {
  const auto rows = fixtures::ReadTable("h264_sps.txt");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const Bytes config = Join({FromHex(row[5]), kSc4, kPps});
    CMediaType mt;
    ASSERT_EQ(CBaseDriver::BuildVideoType(&mt, VIDEO_CODEC_H264, config.data(), static_cast<int>(config.size())),
              S_OK);
    const VIDEOINFOHEADER v = VideoInfo(mt);
    EXPECT_EQ(v.bmiHeader.biWidth, std::stoi(row[3]));
    EXPECT_EQ(v.bmiHeader.biHeight, std::stoi(row[4]));
    // The first 88 bytes are taken from the block itself; what this pins is that the configuration
    // follows them unchanged and ends the block.
    EXPECT_EQ(FormatBytes(mt), Join({Bytes(mt.pbFormat, mt.pbFormat + 88), config}));
  }
}

// Refusals leave the previous build in place; each configuration is its own allocation, so the
// sanitizer sees any read past a short one.
TEST(BuildVideoType, RefusalsLeaveTheTypeAsItWas) {
  const Bytes good = Join({kSc4, kSps640x480, kSc4, kPps});
  Bytes notSps = good;
  // Index 4 is the byte after the start code. Changing 0x67 to 0x68 turns NAL type 7, an SPS, into
  // type 8, a PPS.
  notSps[4] = 0x68;
  // The case cut at 8 bytes keeps the start code and four SPS bytes, so it ends before the size
  // fields.
  struct Case {
    const char* name;
    int codec;
    Bytes config;
  } cases[] = {
      {"video code 1", 1, good},
      {"not an SPS", VIDEO_CODEC_H264, notSps},
      {"start code only", VIDEO_CODEC_H264, kSc4},
      {"shorter than its start code", VIDEO_CODEC_H264, {0, 0, 0}},
      {"two bytes", VIDEO_CODEC_H264, {0, 0}},
      {"one byte", VIDEO_CODEC_H264, {0}},
      {"empty", VIDEO_CODEC_H264, {}},
      {"SPS cut short", VIDEO_CODEC_H264, Bytes(good.begin(), good.begin() + 8)},
      // 1048560 x 1048560: the image size does not fit biSizeImage.
      {"image beyond 32 bits", VIDEO_CODEC_H264, Join({kSc4, BaselineSps(65535, 65535, 0), kSc4, kPps})},
  };
  CMediaType mt;
  ASSERT_EQ(CBaseDriver::BuildVideoType(&mt, VIDEO_CODEC_H264, good.data(), static_cast<int>(good.size())), S_OK);
  const Snapshot before(mt);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.config.shrink_to_fit();
    EXPECT_EQ(CBaseDriver::BuildVideoType(&mt, c.codec, c.config.empty() ? nullptr : c.config.data(),
                                          static_cast<int>(c.config.size())),
              E_FAIL);
    before.ExpectSame(mt);
  }
  EXPECT_EQ(CBaseDriver::BuildVideoType(&mt, VIDEO_CODEC_H264, good.data(), -4), E_FAIL);
  before.ExpectSame(mt);

  // With no earlier build, a refusal has to leave the constructor's empty type.
  CMediaType never;
  EXPECT_EQ(CBaseDriver::BuildVideoType(&never, 1, good.data(), static_cast<int>(good.size())), E_FAIL);
  ExpectEmpty(never);
}
