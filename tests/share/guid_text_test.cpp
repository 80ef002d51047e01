/*
 * Checks the shape of the text MakeGuid writes, how many bytes it touches, and that repeated calls
 * give different values.
 */
#include "share/guid_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(MakeGuid, ThirtySixCharactersWithHyphensAtTheirPlaces) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char out[40];
    std::memset(out, 'x', sizeof(out));
    ASSERT_EQ(1, MakeGuid(out));
    const std::string text(out);
    ASSERT_EQ(36u, text.size());
    // Bytes 0 to 36 hold the text and its terminator, so 37 is the first that must keep its fill.
    EXPECT_EQ('x', out[37]);  // 37 bytes written, no more
    for (size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23)
        EXPECT_EQ('-', text[at]) << text;
      else
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[at]))) << text;
    }
    seen.insert(text);
  }
  // The set drops duplicates, so a size of 20 means no value came twice.
  EXPECT_EQ(20u, seen.size());
}

TEST(MakeGuid, NullOutputFails) { EXPECT_EQ(0, MakeGuid(nullptr)); }

}  // namespace
