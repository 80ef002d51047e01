/*
 * Checks the conversions between the two-byte AAC configuration and the seven-byte ADTS header,
 * against fixed vectors and a table of ffmpeg output. Each table row is taken from configuration
 * to header by two functions and back again, then both forms are parsed for rate and channels. The
 * remaining tests pin the bit packing, the rate table and what happens to values outside their
 * range.
 */
#include "share/sps/aac_config.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fixtures.h"

using fixtures::Bytes;
using fixtures::FromHex;

namespace {

Bytes Adts(const Bytes& config, int frameLength) {
  Bytes out(7);
  AAC_MakeAdtsHeader(config.data(), frameLength, out.data());
  return out;
}

}  // namespace

TEST(AacConfig, AdtsHeaderOfLc44100Stereo) {
  // 0x12 0x10 packs object type 2, rate index 4 and 2 channels. The length is stored as passed,
  // with no header size added: 0x0c << 3 is 96 and 0x9f >> 5 is 4, together 100.
  EXPECT_EQ(Adts({0x12, 0x10}, 100), FromHex("fff150800c9ffc"));
}

// The one builder behind every ADTS header: the configuration's (MPEG-4, fullness 0x7FF), the
// transport stream's (MPEG-2, 0x7FF) and the .aac file writer's (MPEG-4, 0x03F).
TEST(AacConfig, AdtsHeaderFromItsFields) {
  // The id is bit 3 of the second byte, f1 against f9. The fullness is split: its high five bits
  // share a byte with the length's low three, and its low six sit above two zero bits, so 0x555
  // after length 0x1FFF ends in f5 54.
  struct Case {
    int profile, index, channels, length, id, fullness;
    const char* header;
  } cases[] = {
      {1, 4, 2, 100, 0, 0x7FF, "fff150800c9ffc"}, {1, 4, 2, 107, 1, 0x7FF, "fff950800d7ffc"},
      {1, 4, 2, 107, 0, 0x03F, "fff150800d60fc"}, {3, 15, 7, 0x1FFF, 1, 0x555, "fff9fdc3fff554"},
      {0, 0, 0, 7, 0, 0, "fff1000000e000"},
  };
  for (const Case& c : cases) {
    Bytes out(7);
    AAC_WriteAdtsHeader(c.profile, c.index, c.channels, c.length, c.id, c.fullness, out.data());
    EXPECT_EQ(out, FromHex(c.header)) << c.header;
  }
}

// Both directions against ffmpeg's own ADTS headers, for every rate and channel layout it wrote.
TEST(AacConfig, MatchesFfmpegAdtsBothWays) {
  const auto rows = fixtures::ReadTable("aac_adts.txt");
  // Keeps a missing or shortened table from passing with few or no rows compared.
  ASSERT_GE(rows.size(), 24u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " frame " + row[4]);
    const Bytes config = FromHex(row[3]);
    const int frameLength = std::stoi(row[4]);
    const Bytes header = FromHex(row[5]);
    EXPECT_EQ(Adts(config, frameLength), header);

    Bytes viaBits(7);
    // This builder returns the position just past the header, while AAC_AdtsToConfig below returns
    // the start of its output.
    EXPECT_EQ(AAC_ConfigToAdts(config.data(), frameLength, viaBits.data()), viaBits.data() + 7);
    EXPECT_EQ(viaBits, header);

    Bytes back(2);
    EXPECT_EQ(AAC_AdtsToConfig(header.data(), back.data()), back.data());
    EXPECT_EQ(back, config);

    // ffmpeg describes 3 channels in a program config element, so the configuration says 0.
    const bool layoutInPce = row[0] == "aac_32000_3ch";
    const int channels = layoutInPce ? 0 : std::stoi(row[2]);
    int rate = -1;
    short parsed = -1;
    if (channels <= 2) {
      EXPECT_EQ(AAC_ParseAdts(header.data(), &rate, &parsed), 1);
      EXPECT_EQ(rate, std::stoi(row[1]));
      EXPECT_EQ(parsed, channels);
      // Reset so that the second parser cannot pass on values left by the first.
      rate = -1;
      parsed = -1;
      EXPECT_EQ(AAC_GetConfigInfo(config.data(), 2, &rate, &parsed), 1);
      EXPECT_EQ(rate, std::stoi(row[1]));
      EXPECT_EQ(parsed, channels);
    } else {
      // More than two channels are refused by both parsers, and the -1 values must survive:
      // nothing is written before the refusal.
      EXPECT_EQ(AAC_ParseAdts(header.data(), &rate, &parsed), 0);
      EXPECT_EQ(AAC_GetConfigInfo(config.data(), 2, &rate, &parsed), 0);
      EXPECT_EQ(rate, -1);
      EXPECT_EQ(parsed, -1);
    }
  }
}

TEST(AacConfig, ConfigInfo) {
  struct Case {
    Bytes config;
    int result, rate, channels;
  } cases[] = {
      {{0x12, 0x10}, 1, 44100, 2},
      {{0x15, 0x88}, 1, 8000, 1},
      {{0x16, 0x88}, 1, 0, 1},   // index 13
      {{0x17, 0x90}, 1, 0, 2},   // index 15
      {{0x12, 0x00}, 1, 44100, 0},
      {{0x12, 0x30}, 0, -1, -1},  // 6 channels
      {{0x12, 0x18}, 0, -1, -1},  // 3 channels
  };
  for (const Case& c : cases) {
    int rate = -1;
    short channels = -1;
    EXPECT_EQ(AAC_GetConfigInfo(c.config.data(), 0, &rate, &channels), c.result);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
  }
}

TEST(AacConfig, FrameLengthSpansThreeBytes) {
  // The 13-bit length is split 2 + 8 + 3 over h[3] to h[5]. 0x7FF is the largest value that leaves
  // the two bits in h[3] clear, 0x800 the first that needs them, and 0x1FFF fills the field.
  for (int length : {7, 8, 0x7FF, 0x800, 0x1FFF}) {
    const Bytes h = Adts({0x12, 0x10}, length);
    EXPECT_EQ((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5, length);
    EXPECT_EQ(h[5] & 0x1F, 0x1F);
    EXPECT_EQ(h[6], 0xFC);
  }
}

TEST(AacConfig, RateIndex) {
  const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(AAC_GetRateIndex(rates[i]), i);
  // Rate 0 finds index 13, matching the rate 0 that AAC_GetConfigInfo reports for that index.
  // Other rates must match exactly: 22000 is not rounded to 22050.
  EXPECT_EQ(AAC_GetRateIndex(0), 13);
  EXPECT_EQ(AAC_GetRateIndex(22000), -1);
  EXPECT_EQ(AAC_GetRateIndex(-1), -1);
}

TEST(AacConfig, LcConfig) {
  struct Case {
    int rate;
    WORD channels;
    Bytes config;
  } cases[] = {
      {44100, 2, {0x12, 0x10}},
      {8000, 1, {0x15, 0x88}},
      {22000, 1, {0x17, 0x88}},  // not in the table: index 15
      {48000, 17, {0x11, 0x88}},  // channels keep their low four bits
  };
  for (const Case& c : cases) {
    Bytes out(2);
    EXPECT_EQ(AAC_MakeLcConfig(c.rate, c.channels, out.data()), out.data());
    EXPECT_EQ(out, c.config) << c.rate;
  }
}

TEST(AacConfig, MakeConfigIsUnmasked) {
  Bytes out(2);
  EXPECT_EQ(AAC_MakeConfig(2, 4, 2, out.data()), out.data());
  EXPECT_EQ(out, (Bytes{0x12, 0x10}));
  // The fields are shifted and combined as given: 4 << 11 | 16 << 7 | 1 << 3 is 0x2808, which
  // reads back as object type 5 with index 0. An index must stay below 16 to keep the type intact.
  AAC_MakeConfig(4, 16, 1, out.data());  // index 16 spills into the object type
  EXPECT_EQ(out, (Bytes{0x28, 0x08}));
}

TEST(AacConfig, AdtsToConfigFromHeaderFields) {
  Bytes out(2);
  AAC_AdtsToConfig(FromHex("fff1508000001f").data(), out.data());
  EXPECT_EQ(out, (Bytes{0x12, 0x10}));
  // The object type is the ADTS profile plus one, so profile 3 gives 4 << 11 | 11 << 7 | 1 << 3 =
  // 0x2588. The zero frame length has no effect on the result.
  AAC_AdtsToConfig(FromHex("fff1ec4000001f").data(), out.data());  // profile 3, index 11, mono
  EXPECT_EQ(out, (Bytes{0x25, 0x88}));
}
