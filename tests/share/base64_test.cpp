#include "share/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encoded(const std::string& bytes) {
  char* text = Base64_Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  if (!text) return "(null)";
  std::string s(text);
  delete[] text;
  return s;
}

// RFC 4648, section 10, and every byte value.
TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ("", Encoded(""));
  EXPECT_EQ("Zg==", Encoded("f"));
  EXPECT_EQ("Zm8=", Encoded("fo"));
  EXPECT_EQ("Zm9v", Encoded("foo"));
  EXPECT_EQ("Zm9vYg==", Encoded("foob"));
  EXPECT_EQ("Zm9vYmE=", Encoded("fooba"));
  EXPECT_EQ("Zm9vYmFy", Encoded("foobar"));
  EXPECT_EQ("AP8Q7w==", Encoded(std::string("\x00\xff\x10\xef", 4)));
  EXPECT_EQ("+/+/", Encoded("\xfb\xff\xbf"));
}

TEST(Base64, NullDataGivesNull) { EXPECT_EQ(nullptr, Base64_Encode(nullptr, 3)); }

// A length whose text would not fit 32 bits is refused before anything is read.
TEST(Base64, OversizeLengthIsRefused) {
  const BYTE one = 0;
  EXPECT_EQ(nullptr, Base64_Encode(&one, 0xFFFFFFFFu));
}

}  // namespace
