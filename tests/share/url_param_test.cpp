#include "share/url_param.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encoded(const std::string& text) {
  std::string out(text.size() * 3 + 1, '\x5A');
  Url_EncodeParam(text.c_str(), &out[0]);
  return out.c_str();
}

std::string Decoded(const std::string& text) {
  std::string out(text.size() + 1, '\x5A');
  Url_DecodeParam(text.c_str(), &out[0]);
  return out.c_str();
}

struct Coding {
  const char* plain;
  const char* encoded;
};

// Both directions.
const Coding kCodings[] = {
    {"", ""},
    {"a b&c", "a+b%26c"},
    {"AZaz09-_.~", "AZaz09-_.~"},
    {"k=v/?#%+", "k%3Dv%2F%3F%23%25%2B"},
    {"\xE4\xB8\xAD\x80\xFF", "%E4%B8%AD%80%FF"},  // bytes from 0x80 up as unsigned values
    {"\t\r\n\x01", "%09%0D%0A%01"},
};

TEST(UrlParam, EncodesAndDecodes) {
  for (const Coding& c : kCodings) {
    EXPECT_EQ(c.encoded, Encoded(c.plain)) << c.plain;
    EXPECT_EQ(c.plain, Decoded(c.encoded)) << c.encoded;
  }
}

// Only decoded: lower-case digits, letters beyond F (values up to 35, the byte taken to 8 bits),
// and a "%" that two letters or digits do not follow, which stays as it is.
TEST(UrlParam, DecodesWhatTheEncoderDoesNotWrite) {
  const Coding kDecodings[] = {
      {"J", "%4a"},  {"a b", "a b"}, {"#", "%0z"},  // 0 x 16 + 35
      {"%", "%"},    {"50%", "50%"}, {"%4", "%4"},  {"%-1x", "%-1x"}, {"%A", "%%41"},
  };
  for (const Coding& c : kDecodings) EXPECT_EQ(c.plain, Decoded(c.encoded)) << c.encoded;
  EXPECT_EQ(std::string(1, static_cast<char>((35 * 16 + 35) & 0xFF)), Decoded("%zz"));
}

// The result is built apart from out, so the text may be its own output.
TEST(UrlParam, TextMayBeItsOwnOutput) {
  char text[32] = "a b&c";
  Url_EncodeParam(text, text);
  EXPECT_STREQ("a+b%26c", text);
  Url_DecodeParam(text, text);
  EXPECT_STREQ("a b&c", text);
}

TEST(UrlParam, HexDigitsAndValues) {
  const char digits[] = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(digits[v], Url_HexDigit(v));
    EXPECT_EQ(v, Url_HexValue(digits[v]));
  }
  EXPECT_EQ(10, Url_HexValue('a'));
  EXPECT_EQ(35, Url_HexValue('z'));
  EXPECT_EQ(35, Url_HexValue('Z'));
  EXPECT_EQ(-1, Url_HexValue('%'));
  EXPECT_EQ(-1, Url_HexValue('\0'));
}

}  // namespace
