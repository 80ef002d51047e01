/*
 * Checks the HEVC SPS size parser and CNalBitReader, the reader that drops emulation prevention
 * bytes as it goes. HEVC_GetPictureSize gets the bytes behind the start code and the two-byte NAL
 * unit header: MakeSps builds them from Fields, and Payload cuts them out of a fixture unit. The
 * reader tests check returned values together with Failed, since a read that runs out of data
 * gives 0 just as a real zero does.
 */
#include "share/sps/hevc_sps.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fixtures.h"
#include "share/sps/nal_bit_reader.h"

using fixtures::BitWriter;
using fixtures::Bytes;
using fixtures::FromHex;
using fixtures::Size;
using fixtures::With;

namespace {

Size PictureSize(const Bytes& data) { return fixtures::Measure(HEVC_GetPictureSize, data); }

struct Fields {
  int maxSubLayersMinus1 = 0;
  bool subLayerProfiles = false;
  int spsId = 0;
  int chroma = 1;
  uint64_t width = 640;
  uint64_t height = 360;
  bool window = false;
  int lumaDepthMinus8 = 0;
  int chromaDepthMinus8 = 0;
};

// seq_parameter_set_rbsp after the NAL unit header, escaped, with filler after the bit depths.
Bytes MakeSps(const Fields& f) {
  BitWriter w;
  // These first two statements make 8 + 96 bits, exactly 13 bytes, so the fields of variable
  // length start on a byte boundary when there are no sub-layers.
  w.U(4, 0).U(3, static_cast<uint64_t>(f.maxSubLayersMinus1)).U(1, 1);
  w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60606060u).U(4, 9).U(44, 0x80808080808ull).U(8, 93);
  for (int i = 0; i < f.maxSubLayersMinus1; ++i) w.U(1, f.subLayerProfiles).U(1, f.subLayerProfiles);
  if (f.maxSubLayersMinus1 > 0) {
    // Once there is a sub-layer, the flag pairs are filled up to eight, so they take 16 bits
    // whatever the count.
    for (int i = f.maxSubLayersMinus1; i < 8; ++i) w.U(2, 0);
  }
  // Each sub-layer has 88 profile bits and 8 level bits. The long runs of zeros make Escape insert
  // bytes here, so the parser must skip by unescaped bits and not by raw bytes.
  for (int i = 0; i < f.maxSubLayersMinus1 && f.subLayerProfiles; ++i) w.U(44, 0x3FF).U(44, 0).U(8, 90);
  w.Ue(static_cast<uint64_t>(f.spsId)).Ue(static_cast<uint64_t>(f.chroma));
  if (f.chroma == 3) w.U(1, 0);
  w.Ue(f.width).Ue(f.height).U(1, f.window);
  if (f.window) w.Ue(1).Ue(2).Ue(3).Ue(4);
  w.Ue(static_cast<uint64_t>(f.lumaDepthMinus8)).Ue(static_cast<uint64_t>(f.chromaDepthMinus8));
  w.Ue(4).U(64, ~0ull).Trailing();
  return fixtures::Escape(w.bytes());
}

Bytes Payload(const std::string& hex) {
  const Bytes unit = FromHex(hex);
  return Bytes(unit.begin() + 6, unit.end());  // start code and NAL unit header
}

}  // namespace

TEST(HevcSps, MatchesLibx265Fixtures) {
  const auto rows = fixtures::ReadTable("hevc_sps.txt");
  ASSERT_GE(rows.size(), 8u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(PictureSize(Payload(row[5])), (Size{1, std::stoi(row[3]), std::stoi(row[4])}));
  }
}

TEST(HevcSps, Fields) {
  // Limits are tried from both sides: id 15 and 16, chroma format 3 and 4, width 0x7FFFFFFF and
  // one more. Luma and chroma depth must be equal, and a conformance window leaves the reported
  // size as coded.
  struct Case {
    const char* name;
    Fields fields;
    Size size;
  } cases[] = {
      {"plain", Fields{}, {1, 640, 360}},
      {"sub-layers", With(Fields{}, [](Fields& f) { f.maxSubLayersMinus1 = 3; f.subLayerProfiles = true; }),
       {1, 640, 360}},
      {"seven sub-layers", With(Fields{}, [](Fields& f) { f.maxSubLayersMinus1 = 7; }), {0, -1, -1}},
      {"sps id 15", With(Fields{}, [](Fields& f) { f.spsId = 15; }), {1, 640, 360}},
      {"sps id 16", With(Fields{}, [](Fields& f) { f.spsId = 16; }), {0, -1, -1}},
      {"4:4:4", With(Fields{}, [](Fields& f) { f.chroma = 3; }), {1, 640, 360}},
      {"chroma format 4", With(Fields{}, [](Fields& f) { f.chroma = 4; }), {0, -1, -1}},
      {"window not applied", With(Fields{}, [](Fields& f) { f.window = true; }), {1, 640, 360}},
      {"different bit depths", With(Fields{}, [](Fields& f) { f.lumaDepthMinus8 = 2; }), {0, -1, -1}},
      {"10-bit", With(Fields{}, [](Fields& f) { f.lumaDepthMinus8 = f.chromaDepthMinus8 = 2; }), {1, 640, 360}},
      {"zero width", With(Fields{}, [](Fields& f) { f.width = 0; }), {0, -1, -1}},
      {"widest", With(Fields{}, [](Fields& f) { f.width = 0x7FFFFFFF; }), {1, 0x7FFFFFFF, 360}},
      {"wider than int", With(Fields{}, [](Fields& f) { f.width = 0x80000000u; }), {0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureSize(MakeSps(c.fields)), c.size);
  }
}

TEST(HevcSps, ShortOrTruncatedIsRefused) {
  const Bytes sps = MakeSps(Fields{});
  ASSERT_GE(sps.size(), 20u);  // the fields end within the first 19 bytes
  // Refused for its length alone: the fields take 104 + 43 = 147 bits and end in byte 19, but at
  // least 20 bytes are wanted.
  EXPECT_EQ(PictureSize(Bytes(sps.begin(), sps.begin() + 19)), (Size{0, -1, -1}));
  EXPECT_EQ(PictureSize(Bytes(sps.begin(), sps.begin() + 20)), (Size{1, 640, 360}));
  EXPECT_EQ(HEVC_GetPictureSize(nullptr, 40, nullptr, nullptr), 0);

  // Sizes whose codes end past byte 25: every shorter prefix is refused, and each prefix is its
  // own allocation for the sanitizer.
  const Bytes big = MakeSps(With(Fields{}, [](Fields& f) { f.width = f.height = 0xFFFFFE; }));
  // 0xFFFFFE + 1 fills 24 bits, so each size code takes 23 + 24 = 47. Behind 104 fixed bits and 4
  // for id and chroma format, the second ends at bit 202, in byte 26.
  for (size_t n = 20; n <= 25; ++n) {
    EXPECT_EQ(PictureSize(Bytes(big.begin(), big.begin() + static_cast<long>(n))), (Size{0, -1, -1})) << n;
  }
  EXPECT_EQ(PictureSize(big), (Size{1, 0xFFFFFE, 0xFFFFFE}));

  const auto rows = fixtures::ReadTable("hevc_sps.txt");
  for (const auto& row : rows) {
    const Bytes payload = Payload(row[5]);
    const Size full = PictureSize(payload);
    for (size_t n = 0; n < payload.size(); ++n) {
      const Size s = PictureSize(Bytes(payload.begin(), payload.begin() + static_cast<long>(n)));
      // A prefix may lack only data behind the size and still be accepted, but then it must give
      // the size of the whole payload.
      if (s.result) {
        EXPECT_EQ(s, full) << row[0] << " " << n;
      }
    }
  }
}

TEST(NalBitReader, DropsEmulationPreventionBytes) {
  const Bytes data = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03};
  CNalBitReader bs(data.data(), static_cast<int>(data.size()));
  Bytes read;
  while (bs.HasBytes()) read.push_back(bs.ReadByte());
  // A 03 goes after exactly two zeros, but the one after three zeros stays. The 03 that ends the
  // data is dropped too, and HasBytes turns false without a failed read.
  EXPECT_EQ(read, (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}));
  EXPECT_FALSE(bs.Failed());
  EXPECT_EQ(bs.ReadByte(), 0);
  EXPECT_TRUE(bs.Failed());
}

TEST(NalBitReader, BitsAndExpGolomb) {
  BitWriter w;
  w.U(3, 5).Ue(0).Ue(1).Ue(300).U(31, 0).U(1, 1).U(31, 0x7FFFFFFF).U(40, 0xAB12345678ull);
  const Bytes data = fixtures::Escape(w.Trailing().bytes());
  CNalBitReader bs(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(bs.ReadBits(3), 5u);
  EXPECT_EQ(bs.ReadUe(), 0u);
  EXPECT_EQ(bs.ReadUe(), 1u);
  EXPECT_EQ(bs.ReadUe(), 300u);
  // 31 zeros, a 1 and 31 ones make 2^32 - 1, less one.
  EXPECT_EQ(bs.ReadUe(), 0xFFFFFFFEu);  // the longest code the 32-bit result holds
  // Reading more than 32 bits keeps the low 32, so the leading AB is lost while the position still
  // moves by 40.
  EXPECT_EQ(bs.ReadBits(40), 0x12345678u);
  EXPECT_FALSE(bs.Failed());
}

TEST(NalBitReader, EndOfData) {
  const Bytes one = {0xFF};
  CNalBitReader bs(one.data(), 1);
  EXPECT_EQ(bs.ReadBits(3), 7u);
  // The 0 comes without Failed being set, so a caller cannot tell it from a real zero here. The
  // next read still gets all five remaining bits.
  EXPECT_EQ(bs.ReadUe(), 0u);  // the last byte is loaded: nothing consumed
  EXPECT_EQ(bs.ReadBits(5), 0x1Fu);
  EXPECT_FALSE(bs.Failed());
  EXPECT_EQ(bs.ReadBit(), 0);
  EXPECT_TRUE(bs.Failed());

  const Bytes longCode = {0x00, 0x00, 0x00, 0x00, 0x80};  // 32 zeros before the 1 bit
  CNalBitReader tooLong(longCode.data(), static_cast<int>(longCode.size()));
  EXPECT_EQ(tooLong.ReadUe(), 0u);
  EXPECT_TRUE(tooLong.Failed());

  // A null pointer counts as empty whatever length comes with it.
  CNalBitReader empty(nullptr, 5);
  EXPECT_FALSE(empty.HasBytes());
  EXPECT_EQ(empty.ReadUe(), 0u);
}
