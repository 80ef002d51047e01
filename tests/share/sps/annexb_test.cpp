/*
 * Checks how H.264 start codes, and the SPS and PPS behind them, are located in a byte stream.
 * Small NAL units are joined behind three- or four-byte start codes, and what is found is compared
 * as offsets and lengths. Scan serves both functions that return an SPS and PPS pair:
 * H264_FindSpsPps, which takes the two in either order among other units, and H264_GetSpsPps,
 * which wants the SPS first and the PPS right behind it.
 */
#include "share/sps/annexb.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fixtures.h"

using fixtures::Bytes;
using fixtures::FromHex;
using fixtures::Join;

namespace {

const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSc3 = {0, 0, 1};

// libx264's SPS of 640x360 (its 00 00 03 bytes hold no start code), a PPS, a slice and an SEI.
Bytes Sps() { return FromHex("6764001eacd940a02ff97011000003000100000300320f162d96"); }
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};

// An offset or length still at -1 means that output was left unset, which tells it apart from a
// unit found at offset 0.
struct Found {
  int result;
  long spsOffset = -1, ppsOffset = -1;
  int spsLength = -1, ppsLength = -1;
};

// Turns the returned pointers into offsets while data is still alive, so a caller may pass a
// temporary from Join and keep the result.
template <typename Fn>
Found Scan(Fn fn, const Bytes& data) {
  BYTE* sps = nullptr;
  BYTE* pps = nullptr;
  Found f;
  f.result = fn(data.data(), static_cast<int>(data.size()), &sps, &f.spsLength, &pps, &f.ppsLength);
  if (sps) f.spsOffset = sps - data.data();
  if (pps) f.ppsOffset = pps - data.data();
  return f;
}

}  // namespace

TEST(AnnexB, FindStartCode) {
  // At least five bytes must remain from where a start code begins: in seven bytes, one at offset
  // 2 is found and one at offset 3 is not. Where a zero precedes 00 00 01 the four-byte form wins,
  // so 00 00 00 00 01 gives offset 1 and size 4.
  struct Case {
    Bytes data;
    long offset;
    int size;
  } cases[] = {
      {{0, 0, 0, 1, 0x67}, 0, 4},
      {{0, 0, 1, 0x67}, -1, 0},           // four bytes: too short
      {{0, 0, 1, 0x67, 0x42}, 0, 3},
      {{0xAA, 0, 0, 1, 0x67, 0x42}, 1, 3},
      {{0xAA, 0, 0, 0, 1, 0x67}, 1, 4},
      {{0, 0, 2, 0, 0, 1, 0x65, 0x88}, 3, 3},
      {{0xAA, 0xAA, 0xAA, 0, 0, 1, 0x65}, -1, 0},  // begins in the last four bytes
      {{0xAA, 0xAA, 0, 0, 1, 0x65, 0x88}, 2, 3},
      {{0, 0, 0, 0, 0, 0}, -1, 0},
      {{0, 0, 0, 0, 1, 0x65}, 1, 4},
      {{0, 0xAA, 0, 0, 2, 0, 0, 0, 1, 0x65}, 5, 4},
  };
  for (const Case& c : cases) {
    int size = 0;
    const BYTE* p = H264_FindStartCode(c.data.data(), static_cast<int>(c.data.size()), &size);
    EXPECT_EQ(p ? p - c.data.data() : -1, c.offset);
    EXPECT_EQ(size, c.size);
  }
  // After a long run without zero bytes: found at the last offset it may begin at, not after it.
  const Bytes run = Join({Bytes(1000, 0xAA), {0, 0, 1, 0x65, 0x88}});
  int size = 0;
  EXPECT_EQ(H264_FindStartCode(run.data(), static_cast<int>(run.size()), &size), run.data() + 1000);
  EXPECT_EQ(size, 3);
  // One byte less leaves four from offset 1000, too few for a match.
  EXPECT_EQ(H264_FindStartCode(run.data(), static_cast<int>(run.size()) - 1, nullptr), nullptr);
  const Bytes five = {0, 0, 0, 1, 0x67};
  EXPECT_EQ(H264_FindStartCode(five.data(), 5, nullptr), five.data());
  EXPECT_EQ(H264_FindStartCode(five.data(), 0, nullptr), nullptr);
  EXPECT_EQ(H264_FindStartCode(five.data(), -3, nullptr), nullptr);
  EXPECT_EQ(H264_FindStartCode(static_cast<const BYTE*>(nullptr), 5, nullptr), nullptr);
}

TEST(AnnexB, FindSpsPpsAnywhere) {
  const Bytes sps = Sps();
  // Offsets and lengths include the start code: the 26-byte SPS makes a unit of 30 behind four
  // bytes, and the 6-byte PPS one of 10 or 9.
  const long spsUnit = static_cast<long>(kSc4.size() + sps.size());
  // A lone SPS or PPS still fills its own outputs while the result is 0, so a set pointer does not
  // by itself mean success.
  struct Case {
    const char* name;
    Bytes data;
    int result;
    long spsOffset, ppsOffset;
    int spsLength, ppsLength;
  } cases[] = {
      {"at the start", Join({kSc4, sps, kSc4, kPps, kSc3, kIdr}), 1, 0, spsUnit, static_cast<int>(spsUnit), 10},
      {"in the middle", Join({kSc3, kSei, kSc4, sps, kSc3, kPps, kSc4, kIdr}), 1, 7, 7 + spsUnit,
       static_cast<int>(spsUnit), 9},
      {"at the end", Join({kSc4, kIdr, kSc4, kPps, kSc3, sps}), 1, 21, 11, static_cast<int>(sps.size() + 3), 10},
      {"PPS first", Join({kSc4, kPps, kSc4, sps, kSc4, kIdr}), 1, 10, 0, static_cast<int>(spsUnit), 10},
      {"second SPS ignored", Join({kSc4, sps, kSc4, Bytes{0x67, 1, 2, 3}, kSc4, kPps}), 1, 0,
       spsUnit + 8, static_cast<int>(spsUnit), 10},
      {"SPS only", Join({kSc4, kIdr, kSc4, sps}), 0, 11, -1, static_cast<int>(spsUnit), -1},
      {"PPS only", Join({kSc3, kPps, kSc3, kIdr}), 0, -1, 0, -1, 9},
      {"no start code", Join({kPps, sps}), 0, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = Scan(H264_FindSpsPps, c.data);
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(f.spsOffset, c.spsOffset);
    EXPECT_EQ(f.ppsOffset, c.ppsOffset);
    EXPECT_EQ(f.spsLength, c.spsLength);
    EXPECT_EQ(f.ppsLength, c.ppsLength);
  }
}

TEST(AnnexB, GetSpsPpsWantsSpsThenPps) {
  const Bytes sps = Sps();
  const int spsUnit = static_cast<int>(kSc4.size() + sps.size());
  const Found ok = Scan(H264_GetSpsPps, Join({kSc4, sps, kSc3, kPps, kSc4, kIdr}));
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(ok.spsOffset, 0);
  EXPECT_EQ(ok.spsLength, spsUnit);
  EXPECT_EQ(ok.ppsOffset, spsUnit);
  EXPECT_EQ(ok.ppsLength, 9);

  // With nothing behind it, the PPS runs to the end of the data: 4 + 6 = 10 bytes.
  const Found last = Scan(H264_GetSpsPps, Join({kSc3, sps, kSc4, kPps}));
  EXPECT_EQ(last.result, 1);
  EXPECT_EQ(last.ppsLength, 10);

  // Wrong order, a unit ahead of the SPS, a unit between the two and a missing PPS all fail, and
  // both pointers must stay null even where an SPS was there to see.
  for (const Bytes& bad : {Join({kSc4, kPps, kSc4, sps}), Join({kSc4, kSei, kSc4, sps, kSc4, kPps}),
                           Join({kSc4, sps, kSc4, kIdr, kSc4, kPps}), Join({kSc4, sps})}) {
    const Found f = Scan(H264_GetSpsPps, bad);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.spsOffset, -1);
    EXPECT_EQ(f.ppsOffset, -1);
  }

  const Bytes data = Join({kSc4, sps, kSc4, kPps});
  // A caller that only wants the yes or no may pass null for all four outputs.
  EXPECT_EQ(H264_GetSpsPps(data.data(), static_cast<int>(data.size()), nullptr, nullptr, nullptr, nullptr), 1);
}
