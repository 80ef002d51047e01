/*
 * Checks the H.264 SPS parser and the bit reader under it. Most size tests describe an SPS in
 * Fields, let MakeRbsp write it bit by bit, and let MakeSps add the header byte and emulation
 * prevention before PictureSize measures it; others use units from a fixture table. The scaling
 * list tests call H264_ParseSps on the unescaped bits instead, to look at the parsed fields. The
 * BitsReader tests write codes with BitWriter or take fixed bytes, and check values, positions and
 * the overrun flag.
 */
#include "share/sps/h264_sps.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/codec_fixtures.h"

using fixtures::BitWriter;
using fixtures::Bytes;
using fixtures::FromHex;
using fixtures::Size;
using fixtures::Join;
using fixtures::With;

namespace {

// Results compare as {result, width, height}, and a refusal is expected as {0, -1, -1}.
Size PictureSize(const Bytes& data) { return fixtures::Measure(H264_GetPictureSize, data); }

// The defaults give 640x480: 40 by 30 macroblocks of 16 pixels. The chroma format, separate
// planes, bit depths and scaling lists are written only from profile 100 up, so a test that sets
// them must raise the profile too.
struct Fields {
  int profile = 66;
  int level = 30;
  int spsId = 0;
  int chroma = 1;
  int separatePlanes = 0;
  int lumaDepth = 8;
  int chromaDepth = 8;
  std::function<void(BitWriter&)> scalingLists;
  int pocType = 2;
  int mbWidth = 40;
  // With frameMbsOnly at 0 each unit covers two macroblock rows, so 34 gives 34 x 2 x 16 = 1088
  // lines.
  int mapUnits = 30;
  int frameMbsOnly = 1;
  bool crop = false;
  int left = 0, right = 0, top = 0, bottom = 0;
  uint64_t rawWidthCode = 0;  // when set, written as ue in place of pic_width_in_mbs_minus1
};

// RBSP ending after an absent VUI.
Bytes MakeRbsp(const Fields& f) {
  // Order and conditions follow the bitstream syntax: one field too many or too few would shift
  // everything behind it, the picture size included.
  BitWriter w;
  w.U(8, f.profile).U(8, 0).U(8, f.level).Ue(f.spsId);
  if (f.profile >= 100) {
    w.Ue(f.chroma);
    if (f.chroma == 3) w.U(1, f.separatePlanes);
    w.Ue(f.lumaDepth - 8).Ue(f.chromaDepth - 8).U(1, 0);
    w.U(1, f.scalingLists ? 1 : 0);
    if (f.scalingLists) f.scalingLists(w);
  }
  w.Ue(0).Ue(f.pocType);
  if (f.pocType == 0) w.Ue(2);
  // A cycle of three offsets with mixed signs, which the parser has to step over to reach the
  // size.
  if (f.pocType == 1) w.U(1, 0).Se(-3).Se(5).Ue(3).Se(1).Se(-1).Se(200);
  w.Ue(1).U(1, 0);
  w.Ue(f.rawWidthCode ? f.rawWidthCode : static_cast<uint64_t>(f.mbWidth - 1)).Ue(f.mapUnits - 1);
  w.U(1, f.frameMbsOnly);
  if (!f.frameMbsOnly) w.U(1, 0);
  w.U(1, 1).U(1, f.crop ? 1 : 0);
  if (f.crop) w.Ue(f.left).Ue(f.right).Ue(f.top).Ue(f.bottom);
  w.U(1, 0).Trailing();
  return w.bytes();
}

// NAL unit, header byte 0x67 first, with emulation prevention.
Bytes MakeSps(const Fields& f) { return Join({{0x67}, fixtures::Escape(MakeRbsp(f))}); }

Fields Cropped(Fields f, int left, int right, int top, int bottom) {
  f.crop = true;
  f.left = left;
  f.right = right;
  f.top = top;
  f.bottom = bottom;
  return f;
}

Fields High(int profile, int chroma) {
  Fields f;
  f.profile = profile;
  f.chroma = chroma;
  return f;
}

const Bytes kBaseline640x480 = {0x67, 0x42, 0x00, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0x40};

}  // namespace

TEST(H264Sps, BaselineWithAndWithoutStartCode) {
  EXPECT_EQ(PictureSize(kBaseline640x480), (Size{1, 640, 480}));
  EXPECT_EQ(PictureSize(Join({{0, 0, 0, 1}, kBaseline640x480})), (Size{1, 640, 480}));
  EXPECT_EQ(PictureSize(Join({{0, 0, 1}, kBaseline640x480})), (Size{1, 640, 480}));
  Bytes type23 = kBaseline640x480;
  // 0x77 differs from 0x67 in one bit of the unit type: the low five bits give 23 instead of 7. A
  // check of only the low four bits would take it for an SPS.
  type23[0] = 0x77;
  EXPECT_EQ(PictureSize(type23), (Size{0, -1, -1}));
  EXPECT_EQ(PictureSize({0, 0, 0, 1}), (Size{0, -1, -1}));
  EXPECT_EQ(PictureSize({}), (Size{0, -1, -1}));
}

// Every SPS that libx264 wrote here, at the size ffprobe reports unless the table says otherwise.
TEST(H264Sps, MatchesLibx264Fixtures) {
  const auto rows = fixtures::ReadTable("h264_sps.txt");
  ASSERT_GE(rows.size(), 16u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const Bytes unit = FromHex(row[5]);
    const Size expected{1, std::stoi(row[3]), std::stoi(row[4])};
    // Each unit is tried whole, then without its four-byte start code, then without the first zero
    // only, which leaves a three-byte start code.
    EXPECT_EQ(PictureSize(unit), expected);
    EXPECT_EQ(PictureSize(Bytes(unit.begin() + 4, unit.end())), expected);
    EXPECT_EQ(PictureSize(Bytes(unit.begin() + 1, unit.end())), expected);
  }
}

TEST(H264Sps, CroppingRules) {
  const Fields hd = With(High(100, 1), [](Fields& f) { f.mbWidth = 120; f.mapUnits = 68; });
  const Fields interlaced = With(hd, [](Fields& f) { f.frameMbsOnly = 0; f.mapUnits = 34; });
  const Fields planes = With(High(244, 3), [](Fields& f) { f.separatePlanes = 1; });
  // Crop offsets count in units of 2x2 pixels for 4:2:0, 2x1 for 4:2:2, and 1x1 for 4:4:4,
  // separate planes and monochrome; the vertical unit doubles for interlaced. So 1, 7, 2, 7 in
  // 4:2:0 gives 640 - 2 x 8 = 624 by 480 - 2 x 9 = 462, and bottom 4 in 1080i takes 16 lines off
  // 1088.
  struct Case {
    const char* name;
    Fields fields;
    Size size;
  } cases[] = {
      {"1080p bottom 4", Cropped(hd, 0, 0, 0, 4), {1, 1920, 1080}},
      {"1080i bottom 4", Cropped(interlaced, 0, 0, 0, 4), {1, 1920, 1072}},
      {"4:2:0 all sides", Cropped(Fields{}, 1, 7, 2, 7), {1, 624, 462}},
      {"4:2:0 right 8 dropped", Cropped(Fields{}, 1, 8, 1, 1), {1, 640, 480}},
      {"4:2:0 bottom 8 dropped", Cropped(Fields{}, 1, 1, 1, 8), {1, 640, 480}},
      {"4:2:2 right 7 bottom 15", Cropped(High(122, 2), 0, 7, 0, 15), {1, 626, 465}},
      {"4:2:2 right 8 dropped", Cropped(High(122, 2), 0, 8, 0, 1), {1, 640, 480}},
      {"4:2:2 bottom 16 dropped", Cropped(High(122, 2), 0, 1, 0, 16), {1, 640, 480}},
      {"4:4:4 right 15 bottom 15", Cropped(High(244, 3), 1, 15, 1, 15), {1, 624, 464}},
      {"4:4:4 right 16 dropped", Cropped(High(244, 3), 0, 16, 0, 0), {1, 640, 480}},
      {"separate planes", Cropped(planes, 3, 5, 0, 9), {1, 632, 471}},
      {"monochrome", Cropped(High(100, 0), 3, 4, 0, 7), {1, 633, 473}},
      {"monochrome bottom 8 dropped", Cropped(High(100, 0), 3, 4, 0, 8), {1, 640, 480}},
      {"main profile reads no chroma", Cropped(High(77, 3), 0, 8, 0, 0), {1, 640, 480}},
  };
  // A right or bottom offset that is too large drops the whole crop, left and top included, yet
  // the parse succeeds. In 4:2:0 that starts at 8, in 4:2:2 at 8 for right and 16 for bottom. Main
  // profile writes no chroma format, so High(77, 3) is measured as 4:2:0 and loses its crop; taken
  // as 4:4:4, right 8 would give 632.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureSize(MakeSps(c.fields)), c.size);
  }
}

// Left and top offsets have no limit: a crop that leaves no picture is refused, not reported.
TEST(H264Sps, CropLeavingNoPictureFails) {
  // One macroblock of 16x16 pixels: left 7 takes 14 and leaves 2, left 8 takes all 16, and top 400
  // would take 800.
  const Fields narrow = With(Fields{}, [](Fields& f) { f.mbWidth = f.mapUnits = 1; });
  EXPECT_EQ(PictureSize(MakeSps(Cropped(narrow, 7, 0, 0, 0))), (Size{1, 2, 16}));
  EXPECT_EQ(PictureSize(MakeSps(Cropped(narrow, 8, 0, 0, 0))), (Size{0, -1, -1}));
  EXPECT_EQ(PictureSize(MakeSps(Cropped(narrow, 0, 0, 400, 0))), (Size{0, -1, -1}));
  EXPECT_EQ(PictureSize(MakeSps(Cropped(narrow, 60000, 7, 0, 0))), (Size{0, -1, -1}));
}

TEST(H264Sps, RefusedFields) {
  // Refused values are paired with accepted ones, such as id 63 with 31 and depth 13 with 12, so a
  // parser that refuses too much fails as well. The depth cases use profile 110 because lower ones
  // would not write the depths.
  struct Case {
    const char* name;
    Fields fields;
    int result;
  } cases[] = {
      {"poc type 3", With(Fields{}, [](Fields& f) { f.pocType = 3; }), 0},
      {"poc type 0", With(Fields{}, [](Fields& f) { f.pocType = 0; }), 1},
      {"poc type 1", With(Fields{}, [](Fields& f) { f.pocType = 1; }), 1},
      {"sps id 63", With(Fields{}, [](Fields& f) { f.spsId = 63; }), 0},
      {"sps id 31", With(Fields{}, [](Fields& f) { f.spsId = 31; }), 1},
      {"luma depth 13", With(High(110, 1), [](Fields& f) { f.lumaDepth = 13; }), 0},
      {"chroma depth 13", With(High(110, 1), [](Fields& f) { f.chromaDepth = 13; }), 0},
      {"depth 12", With(High(110, 1), [](Fields& f) { f.lumaDepth = f.chromaDepth = 12; }), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureSize(MakeSps(c.fields)).result, c.result);
  }
}

TEST(H264Sps, PocCycleLongerThan255Fails) {
  BitWriter w;
  // The 256 offsets promised by the count really follow, and a normal 640x480 tail after them, so
  // it is the limit on the count that is tested and not a lack of data.
  w.U(8, 66).U(8, 0).U(8, 30).Ue(0).Ue(0).Ue(1).U(1, 0).Se(0).Se(0).Ue(256);
  for (int i = 0; i < 256; ++i) w.Se(1);
  w.Ue(1).U(1, 0).Ue(39).Ue(29).U(1, 1).U(1, 1).U(1, 0).U(1, 0).Trailing();
  EXPECT_EQ(PictureSize(Join({{0x67}, w.bytes()})).result, 0);
}

// 16 leading zeros make a 33-bit code: refused rather than decoded with a negative shift.
TEST(H264Sps, ExpGolombLongerThan31BitsFails) {
  // 65534 + 1 fills 16 bits behind 15 zeros, 31 in all; 65535 + 1 needs 17 bits behind 16 zeros.
  const Fields widest = With(Fields{}, [](Fields& f) { f.rawWidthCode = 65534; });  // 31-bit code
  EXPECT_EQ(PictureSize(MakeSps(widest)), (Size{1, 16 * 65535, 480}));
  const Fields tooLong = With(Fields{}, [](Fields& f) { f.rawWidthCode = 65535; });
  EXPECT_EQ(PictureSize(MakeSps(tooLong)), (Size{0, -1, -1}));
}

// Each prefix is its own allocation, so a read past its end would be caught by the sanitizer.
TEST(H264Sps, TruncatedSpsIsRefusedNeverOverread) {
  const auto rows = fixtures::ReadTable("h264_sps.txt");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const Bytes unit = FromHex(row[5]);
    const Size full = PictureSize(unit);
    bool accepted = false;
    // Until a prefix is long enough it must be refused; from the first accepted one on, each
    // longer prefix must give the size of the whole unit. A wrong size from half-read fields is
    // never allowed.
    for (size_t n = 0; n <= unit.size(); ++n) {
      const Size s = PictureSize(Bytes(unit.begin(), unit.begin() + static_cast<long>(n)));
      if (accepted) {
        EXPECT_EQ(s, full) << n;
      } else if (s.result) {
        accepted = true;
        EXPECT_EQ(s, full) << n;
        EXPECT_GT(n, 8u);
      }
    }
  }
}

TEST(H264Sps, EmulationPreventionBytesAreDropped) {
  // Profile 0, the zero byte after it and level 0 make three zero bytes in a row, so Escape puts a
  // 03 before the third. If the parser kept it, the 03 would be read as the level and each later
  // field would sit eight bits late.
  const Bytes sps = MakeSps(With(Fields{}, [](Fields& f) { f.profile = f.level = 0; }));
  ASSERT_EQ(Bytes(sps.begin() + 1, sps.begin() + 5), (Bytes{0, 0, 3, 0}));
  EXPECT_EQ(PictureSize(sps), (Size{1, 640, 480}));
}

namespace {

// Lists of one kind: 4x4 list 0 explicit, 1 absent, 2 default, 3 "repeat the last value", 4 and 5
// absent; 8x8 lists present as default or explicit.
void WriteLists(BitWriter& w, int lists8) {
  w.U(1, 1);
  // Deltas add up from a starting value of 8: -2 gives 6, and fifteen steps of +1 lead to 21.
  for (int d : {-2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) w.Se(d);
  w.U(1, 0);
  // 8 - 8 = 0 as the very first value selects the default list.
  w.U(1, 1).Se(-8);
  // 8 + 4 = 12, then 12 - 12 = 0: a zero after the first value ends the list, and 12 fills the
  // remaining places.
  w.U(1, 1).Se(4).Se(-12);
  w.U(1, 0).U(1, 0);
  for (int i = 0; i < lists8; ++i) {
    if (i % 2) {
      w.U(1, 1).Se(-8);
    } else {
      w.U(1, 1);
      // 8 + 8 = 16, and the 63 zero deltas hold it there.
      for (int j = 0; j < 64; ++j) w.Se(j == 0 ? 8 : 0);
    }
  }
}

}  // namespace

TEST(H264Sps, ScalingListsAreSkippedAndKept) {
  for (int chroma : {1, 3}) {
    SCOPED_TRACE(chroma);
    // The crop is written behind the lists, so skipping them by a wrong number of bits would spoil
    // the size. Bottom 4 takes 8 lines in 4:2:0 but only 4 in 4:4:4.
    Fields f = Cropped(High(chroma == 3 ? 244 : 100, chroma), 0, 0, 0, 4);
    // 4:4:4 carries six 8x8 lists, the other chroma formats two.
    f.scalingLists = [chroma](BitWriter& w) { WriteLists(w, chroma == 3 ? 6 : 2); };
    const Bytes sps = MakeSps(f);
    EXPECT_EQ(PictureSize(sps), (Size{1, 640, chroma == 3 ? 476 : 472}));

    // H264_ParseSps starts at the profile byte, with neither NAL header nor emulation prevention
    // bytes, and returns 0 on success where H264_GetPictureSize returns 1.
    const Bytes rbsp = MakeRbsp(f);
    BitsContext bc;
    Bits_Init(&bc, rbsp.data(), static_cast<int>(rbsp.size() * 8));
    SpsInfo info;
    ASSERT_EQ(H264_ParseSps(&bc, &info), 0);
    EXPECT_EQ(info.scaling_matrix_present, 1);
    // List 0 in zigzag order 6, 7, ..., 20: raster row 0 is 6 7 11 12.
    EXPECT_EQ(Bytes(info.scaling_matrix4[0], info.scaling_matrix4[0] + 4), (Bytes{6, 7, 11, 12}));
    EXPECT_EQ(info.scaling_matrix4[0][15], 21);
    // An absent list repeats the one before it: 1 copies 0, and 5 gets the 12s of list 3 by way of
    // 4.
    EXPECT_EQ(Bytes(info.scaling_matrix4[1], info.scaling_matrix4[1] + 16),
              Bytes(info.scaling_matrix4[0], info.scaling_matrix4[0] + 16));
    EXPECT_EQ(Bytes(info.scaling_matrix4[2], info.scaling_matrix4[2] + 4), (Bytes{6, 13, 20, 28}));
    EXPECT_EQ(Bytes(info.scaling_matrix4[3], info.scaling_matrix4[3] + 16), Bytes(16, 12));
    EXPECT_EQ(Bytes(info.scaling_matrix4[5], info.scaling_matrix4[5] + 16), Bytes(16, 12));
    EXPECT_EQ(Bytes(info.scaling_matrix8[0], info.scaling_matrix8[0] + 64), Bytes(64, 16));
    EXPECT_EQ(Bytes(info.scaling_matrix8[1], info.scaling_matrix8[1] + 4), (Bytes{9, 13, 15, 17}));
  }
}

TEST(H264Sps, NoScalingMatrixMeansFlat) {
  // This unit holds no emulation prevention bytes, so leaving off the header byte is enough to get
  // its RBSP.
  const Bytes rbsp(kBaseline640x480.begin() + 1, kBaseline640x480.end());
  BitsContext bc;
  Bits_Init(&bc, rbsp.data(), static_cast<int>(rbsp.size() * 8));
  SpsInfo info;
  ASSERT_EQ(H264_ParseSps(&bc, &info), 0);
  EXPECT_EQ(info.profile_idc, 66);
  EXPECT_EQ(info.level_idc, 30);
  EXPECT_EQ(info.chroma_format_idc, 1);
  EXPECT_EQ(info.mb_width, 40);
  EXPECT_EQ(info.mb_height, 30);
  EXPECT_EQ(info.frame_mbs_only_flag, 1);
  EXPECT_EQ(info.scaling_matrix4[3][7], 16);
  EXPECT_EQ(info.scaling_matrix8[1][63], 16);
}

TEST(BitsReader, UeAndSeRoundTripAtEveryAlignment) {
  BitWriter w;
  // The filler of 0 to 6 bits moves the codes across the byte boundaries, and a width of 0 must
  // consume nothing. 65534 is the largest value in a 31-bit code; the signed range ends at 32767
  // because -32767 maps to that same 65534.
  for (int v = 0; v <= 65534; ++v) w.U(v % 7, 0).Ue(static_cast<uint64_t>(v));
  for (int v = -32767; v <= 32767; ++v) w.U(v & 3, 0).Se(v);
  const Bytes data = w.bytes();
  BitsContext bc;
  Bits_Init(&bc, data.data(), static_cast<int>(data.size() * 8));
  for (int v = 0; v <= 65534; ++v) {
    Bits_Read(&bc, v % 7);
    ASSERT_EQ(Bits_ReadUe(&bc), static_cast<DWORD>(v));
  }
  for (int v = -32767; v <= 32767; ++v) {
    Bits_Read(&bc, v & 3);
    ASSERT_EQ(Bits_ReadSe(&bc), v);
  }
  EXPECT_FALSE(Bits_Overrun(&bc));
}

TEST(BitsReader, UeShortLongCodes) {
  struct Case {
    uint64_t value;
    DWORD read;
    int consumed;
  } cases[] = {
      {0, 0, 1},     {30, 30, 9},   {31, 31, 11}, {34, 31, 11}, {35, 32, 11}, {62, 32, 11},
      {63, 32, 13},  {126, 32, 13}, {127, 32, 15}, {255, 32, 17}, {511, 32, 19}, {4000, 32, 19},
  };
  // The short reader is exact only up to 30. The codes of 31 to 34 share their first nine bits,
  // 000001000, and read as 31; larger ones read as 32, so a result above 30 only means "too
  // large". The position still moves by the full code up to 511 (19 bits), but 4000 has a 23-bit
  // code and also moves it by 19.
  for (const Case& c : cases) {
    BitWriter w;
    w.Ue(c.value).U(32, 0xFFFFFFFFu);
    BitsContext bc;
    Bits_Init(&bc, w.bytes().data(), static_cast<int>(w.bytes().size() * 8));
    EXPECT_EQ(Bits_ReadUeShort(&bc), c.read) << c.value;
    EXPECT_EQ(bc.index, c.consumed) << c.value;
  }
}

TEST(BitsReader, ReadAtEveryOffset) {
  const Bytes data = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x69, 0xC3, 0x5A};
  uint64_t all = 0;
  for (BYTE b : data) all = all << 8 | b;
  for (int offset = 0; offset < 8; ++offset) {
    // 25 bits from offset 7 end at bit 32, so each of these reads lies within the first four
    // bytes.
    for (int n = 1; n <= 25; ++n) {
      BitsContext bc;
      Bits_Init(&bc, data.data(), 64);
      Bits_Read(&bc, offset);
      // The expected value is cut from the same bytes as one big-endian number: offset 3 and n 4
      // give all >> 57, whose low four bits are 0010.
      EXPECT_EQ(Bits_Read(&bc, n), static_cast<DWORD>((all >> (64 - offset - n)) & ((1u << n) - 1)));
      EXPECT_EQ(bc.index, offset + n);
    }
  }
}

// The window near the end reads zeros, never the bytes beyond; the reader then reports overrun.
TEST(BitsReader, PastTheEndGivesZerosAndOverrun) {
  const Bytes one = {0xFF};
  BitsContext bc;
  Bits_Init(&bc, one.data(), 8);
  EXPECT_EQ(Bits_Read(&bc, 4), 0xFu);
  EXPECT_FALSE(Bits_Overrun(&bc));
  // Four one bits are left, and four zeros fill up the rest: 1111 0000.
  EXPECT_EQ(Bits_Read(&bc, 8), 0xF0u);
  EXPECT_TRUE(Bits_Overrun(&bc));
  EXPECT_EQ(Bits_ReadUe(&bc), 0u);
  EXPECT_TRUE(Bits_Overrun(&bc));

  const Bytes zeros(3, 0);
  Bits_Init(&bc, zeros.data(), 24);
  // No 1 bit ever ends the run of zeros, so the 0 returned is no real value; only the overrun flag
  // tells the two apart.
  EXPECT_EQ(Bits_ReadUe(&bc), 0u);
  EXPECT_TRUE(Bits_Overrun(&bc));

  // A negative length counts as no data at all.
  Bits_Init(&bc, one.data(), -8);
  EXPECT_EQ(Bits_ReadBit(&bc), 0u);
  EXPECT_TRUE(Bits_Overrun(&bc));
}
