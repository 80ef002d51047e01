// The exported conversions over the ANSI code page 936 (GBK): under wine Windows' own tables
// (the test runs in a Chinese locale), on Linux the stand-in's. The GBK bytes were made with
// `printf '%s' TEXT | iconv -f UTF-8 -t CP936 | xxd -p`.
#include "share/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One text in three encodings. Each conversion test feeds one field in and expects another, so the
// three must stay in step when a text is changed.
struct Text {
  const char* name;
  std::string ansi;
  std::u16string wide;
  std::string utf8;
};

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::u16string Repeat(const std::u16string& s, int n) {
  std::u16string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The long texts pass 511 UTF-16 units, where a fixed 1024-byte buffer would end.
std::vector<Text> Texts() {
  // The name becomes the suffix of the test's name, so it has to be unique and made of letters,
  // digits and underscores.
  return {
      {"empty", "", u"", ""},
      {"ascii", "Camera-01, ch 2", u"Camera-01, ch 2", "Camera-01, ch 2"},
      {"chinese", "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"mixed", "\xC9\xE3\xCF\xF1\xBB\xFA Camera-01 \x80", u"\u6444\u50CF\u673A Camera-01 \u20AC",
       "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA Camera-01 \xE2\x82\xAC"},
      {"latin", "\xA8\xA6", u"\u00E9", "\xC3\xA9"},
      {"long_chinese", Repeat("\xCD\xA8\xB5\xC0", 300), Repeat(u"\u901A\u9053", 300),
       Repeat("\xE9\x80\x9A\xE9\x81\x93", 300)},
      {"long_ascii", Repeat("0123456789", 200), Repeat(u"0123456789", 200), Repeat("0123456789", 200)},
  };
}

// The guards are not zero, so the search for the terminator cannot stop at them, and no text
// equals a string of one guard, which Run returns to signal an overrun.
constexpr char kGuard = '\x5A';
constexpr WCHAR kWideGuard = 0x5A5A;

class CodePage : public testing::TestWithParam<Text> {
 protected:
  // The ansi bytes hold for code page 936 alone; under another one the conversions would give
  // different bytes and the failures would mislead.
  static void SetUpTestSuite() {
    ASSERT_EQ(936u, GetACP()) << "the ANSI code page must be 936; under wine the test runs with LC_ALL=zh_CN.UTF-8";
  }

  // Converts into a buffer larger than needed and checks that nothing lies behind the result.
  template <class Unit, class Convert>
  static std::basic_string<Unit> Run(Convert convert, int* result, size_t room, Unit guard) {
    // The 16 spare units keep a small overrun inside the vector, where the scan below can see it.
    std::vector<Unit> out(room + 16, guard);
    *result = convert(out.data());
    // Without a terminator n ends at out.size(), and the whole buffer comes back, guards included,
    // which fails the caller's comparison.
    size_t n = 0;
    while (n < out.size() && out[n] != 0) ++n;
    std::basic_string<Unit> text(out.data(), n);
    // Starts one past the terminator, since the terminator itself is a legitimate write.
    for (size_t i = n + 1; i < out.size(); ++i)
      if (out[i] != guard) return std::basic_string<Unit>(1, guard);
    return text;
  }
};

// An ANSI byte gives at most one UTF-16 unit here, so ansi.size() + 1 units are room enough for
// the text and its terminator.
TEST_P(CodePage, AnsiToUtf16) {
  const Text& t = GetParam();
  int result = 0;
  const std::u16string wide = Run<char16_t>(
      [&](char16_t* out) { return AsciiToUnicode(t.ansi.c_str(), reinterpret_cast<WCHAR*>(out)); }, &result,
      t.ansi.size() + 1, static_cast<char16_t>(kWideGuard));
  EXPECT_EQ(t.wide, wide);
  // The result counts bytes, terminator included: the two characters of "chinese" give (2 + 1) * 2
  // = 6.
  EXPECT_EQ(static_cast<int>(t.wide.size() + 1) * 2, result);
}

TEST_P(CodePage, Utf16ToUtf8) {
  const Text& t = GetParam();
  int result = 0;
  const std::string utf8 = Run<char>(
      [&](char* out) { return Unicode2Utf8(reinterpret_cast<const WCHAR*>(t.wide.c_str()), out); }, &result,
      t.utf8.size() + 1, kGuard);
  EXPECT_EQ(t.utf8, utf8);
  // Counted in bytes with the terminator: "chinese" gives 6 + 1 = 7.
  EXPECT_EQ(static_cast<int>(t.utf8.size() + 1), result);
}

// The text can grow on the way: the single byte 0x80 in "mixed" becomes the three bytes of the
// euro sign. The room and the expected result therefore come from the UTF-8 text.
TEST_P(CodePage, AnsiToUtf8) {
  const Text& t = GetParam();
  int result = 0;
  const std::string utf8 =
      Run<char>([&](char* out) { return Ascii2Utf8(t.ansi.c_str(), out); }, &result, t.utf8.size() + 1, kGuard);
  EXPECT_EQ(t.utf8, utf8);
  EXPECT_EQ(static_cast<int>(t.utf8.size() + 1), result);
}

TEST_P(CodePage, Utf8ToUtf16) {
  const Text& t = GetParam();
  int result = 0;
  const std::u16string wide = Run<char16_t>(
      [&](char16_t* out) { return Utf82Unicode(t.utf8.c_str(), reinterpret_cast<WCHAR*>(out)); }, &result,
      t.utf8.size() + 1, static_cast<char16_t>(kWideGuard));
  EXPECT_EQ(t.wide, wide);
  // Bytes again, not units, as for the ANSI input.
  EXPECT_EQ(static_cast<int>(t.wide.size() + 1) * 2, result);
}

TEST_P(CodePage, Utf16ToAnsi) {
  const Text& t = GetParam();
  int result = 0;
  const std::string ansi = Run<char>(
      [&](char* out) { return Unicode2Ascii(reinterpret_cast<const WCHAR*>(t.wide.c_str()), out); }, &result,
      t.ansi.size() + 1, kGuard);
  EXPECT_EQ(t.ansi, ansi);
  // A two-byte character counts twice: "latin" is one UTF-16 unit but gives 2 + 1 = 3.
  EXPECT_EQ(static_cast<int>(t.ansi.size() + 1), result);
}

TEST_P(CodePage, Utf8ToAnsi) {
  const Text& t = GetParam();
  int result = 0;
  const std::string ansi =
      Run<char>([&](char* out) { return Utf82Ascii(t.utf8.c_str(), out); }, &result, t.ansi.size() + 1, kGuard);
  EXPECT_EQ(t.ansi, ansi);
  EXPECT_EQ(static_cast<int>(t.ansi.size() + 1), result);
}

INSTANTIATE_TEST_SUITE_P(Texts, CodePage, testing::ValuesIn(Texts()),
                         [](const testing::TestParamInfo<Text>& info) { return std::string(info.param.name); });

// Both buffers start with an x that must still be there at the end: a refused call does not even
// write a terminator.
TEST(CodePageArguments, NullTextOrBufferConvertsNothing) {
  char out[8] = "x";
  WCHAR wide[8] = {0x78, 0};
  EXPECT_EQ(0, AsciiToUnicode(nullptr, wide));
  EXPECT_EQ(0, AsciiToUnicode("a", nullptr));
  EXPECT_EQ(0, Ascii2Utf8(nullptr, out));
  EXPECT_EQ(0, Unicode2Utf8(nullptr, out));
  EXPECT_EQ(0, Utf82Unicode(nullptr, wide));
  EXPECT_EQ(0, Utf82Ascii(nullptr, out));
  EXPECT_EQ('x', out[0]);
  EXPECT_EQ(0x78, wide[0]);
}

}  // namespace
