/*
 * Checks the two functions that look for an Annex B start code or an ADTS sync at a stream's
 * cursor. Sniff runs both on one input, so each case also shows that looking leaves the cursor
 * where it was.
 */
#include "flowrelay/media/sniff.h"

#include <gtest/gtest.h>

#include <vector>

#include "flowrelay/media/stream.h"

namespace {

struct Sniffed {
  bool annexb;
  int start_code_size;
  bool adts;
};

// Both sniffers at the cursor after skip bytes; the cursor must not move.
Sniffed Sniff(std::vector<unsigned char> bytes, int skip = 0) {
  FrStream s;
  EXPECT_EQ(s.attach(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size())), 0);
  s.advance(skip);
  // The size starts at -1, so the cases without a start code also show that the output stays
  // untouched.
  Sniffed out{false, -1, false};
  out.annexb = fr_stream_at_annexb_start_code(&s, &out.start_code_size);
  EXPECT_EQ(fr_stream_at_annexb_start_code(&s, nullptr), out.annexb);
  out.adts = fr_stream_at_adts_sync(&s);
  EXPECT_EQ(s.offset(), skip);
  return out;
}

TEST(Sniff, AnnexBStartCodes) {
  struct Case {
    std::vector<unsigned char> bytes;
    int skip;
    bool found;
    int size;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, 0, true, 4},
      {{0, 0, 1}, 0, true, 3},
      {{0, 0, 0, 0, 0, 1, 0x65}, 0, true, 6},
      {{0, 1}, 0, false, -1},
      {{0, 0, 2}, 0, false, -1},
      {{0, 0}, 0, false, -1},
      {{0, 0, 0}, 0, false, -1},
      {{0, 1, 0, 0, 1}, 0, false, -1},
      {{0x65, 0, 0, 1}, 1, true, 3},
      {{0x65, 0, 0, 1}, 2, false, -1},
  };
  for (const Case& c : cases) {
    Sniffed got = Sniff(c.bytes, c.skip);
    EXPECT_EQ(got.annexb, c.found) << c.bytes.size() << " bytes, skip " << c.skip;
    EXPECT_EQ(got.start_code_size, c.size) << c.bytes.size() << " bytes, skip " << c.skip;
  }
}

TEST(Sniff, AdtsSync) {
  EXPECT_TRUE(Sniff({0xFF, 0xF1}).adts);
  EXPECT_TRUE(Sniff({0xFF, 0xF9, 0x50}).adts);
  // The ADTS sync word is twelve set bits. After 0xFF, the bytes 0xF1 and 0xF9 supply the last
  // four, while 0xE1 has a clear bit among them.
  EXPECT_FALSE(Sniff({0xFF, 0xE1}).adts);
  EXPECT_FALSE(Sniff({0xFF}).adts);
  EXPECT_FALSE(Sniff({0xFE, 0xF1}).adts);
  EXPECT_TRUE(Sniff({0x00, 0xFF, 0xF1}, 1).adts);
}

}  // namespace
