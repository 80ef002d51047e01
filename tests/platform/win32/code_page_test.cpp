// Code pages 936 and UTF-8 as the code calls them, checked against the same expectations in
// both builds: under wine Windows' own tables, on Linux the stand-in's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsPrivateUse(WCHAR u) { return u >= 0xE000 && u <= 0xF8FF; }

std::u16string Wide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                                 reinterpret_cast<WCHAR*>(&out[0]), n);
  return out;
}

std::string Narrow(UINT codePage, const std::u16string& units, BOOL* usedDefault = nullptr) {
  const WCHAR* p = reinterpret_cast<const WCHAR*>(units.data());
  int n = WideCharToMultiByte(codePage, 0, p, static_cast<int>(units.size()), nullptr, 0, nullptr, usedDefault);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(codePage, 0, p, static_cast<int>(units.size()), &out[0], n, nullptr, usedDefault);
  return out;
}

// Every two-byte sequence that code page 936 maps outside the private-use area, in order, with
// its character, hashed (FNV-1a, 64 bits): the figures are those of Windows' table as wine
// ships it, where 2149 more sequences map into the private-use area.
TEST(CodePage936, DoubleByteTableOutsideThePrivateUseArea) {
  uint64_t hash = 0xcbf29ce484222325ull;
  int mapped = 0;
  int roundTrips = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      WCHAR u = 0;
      if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, pair, 2, &u, 1) != 1 || IsPrivateUse(u)) continue;
      const uint8_t bytes[4] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), static_cast<uint8_t>(u),
                                static_cast<uint8_t>(u >> 8)};
      for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
      ++mapped;
      char back[2] = {};
      if (WideCharToMultiByte(936, 0, &u, 1, back, 2, nullptr, nullptr) == 2 && back[0] == pair[0] &&
          back[1] == pair[1])
        ++roundTrips;
    }
  }
  EXPECT_EQ(21791, mapped);
  EXPECT_EQ(0x56b5153fadb6f1a1ull, hash);
  EXPECT_EQ(mapped, roundTrips);
}

TEST(CodePage936, SingleBytes) {
  EXPECT_EQ(u"A~\u20AC", Wide(936, "A~\x80"));
  EXPECT_EQ("A~\x80", Narrow(936, u"A~\u20AC"));
}

// A lead byte takes the byte after it whatever it is; alone at the end it is one character.
TEST(CodePage936, IllFormedBytesBecomeTheDefaultCharacter) {
  EXPECT_EQ(u"a?", Wide(936, "a\x81"));
  EXPECT_EQ(u"?b", Wide(936, "\x81 b"));
  EXPECT_EQ(std::u16string(u"?\0", 2), Wide(936, std::string("\xD6\0", 2)));
  SetLastError(0);
  WCHAR out[4];
  EXPECT_EQ(0, MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "a\x81", 2, out, 4));
  EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
}

TEST(CodePage936, CharactersWithoutBytesBecomeTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ("\xD6\xD0?", Narrow(936, u"\u4E2D\u0E01", &used));
  EXPECT_TRUE(used);
  used = TRUE;
  EXPECT_EQ("\xD6\xD0", Narrow(936, u"\u4E2D", &used));
  EXPECT_FALSE(used);
  EXPECT_EQ("??", Narrow(936, u"\U0001F600"));
  const WCHAR thai[] = {0x0E01, 0};
  char out[4];
  EXPECT_EQ(2, WideCharToMultiByte(936, 0, thai, -1, out, 4, "*", nullptr));
  EXPECT_EQ('*', out[0]);
}

TEST(CodePageUtf8, RoundTripsEveryPlane) {
  const std::u16string text = u"A\u00E9\u4E2D\U0001F600";
  const std::string utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8, Narrow(CP_UTF8, text));
  EXPECT_EQ(text, Wide(CP_UTF8, utf8));
}

TEST(CodePageUtf8, IllFormedSequencesBecomeTheReplacementCharacter) {
  EXPECT_EQ(u"\uFFFD(a\uFFFD", Wide(CP_UTF8, "\xC3(a\xE4\xB8"));
  const std::u16string lone(1, static_cast<char16_t>(0xD800));
  EXPECT_EQ("\xEF\xBF\xBD", Narrow(CP_UTF8, lone));
  SetLastError(0);
  WCHAR out[4];
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3(", 2, out, 4));
  EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
}

// The lengths the code relies on: -1 counts the terminator, a zero room asks for the size, a
// short room fails, a zero length is refused.
TEST(CodePage, Lengths) {
  const WCHAR wide[] = {0x4E2D, 0x6587, 0};
  EXPECT_EQ(5, WideCharToMultiByte(936, 0, wide, -1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(7, WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(3, MultiByteToWideChar(936, 0, "\xD6\xD0\xCE\xC4", -1, nullptr, 0));
  EXPECT_EQ(2, MultiByteToWideChar(936, 0, "\xD6\xD0\xCE\xC4", 4, nullptr, 0));

  WCHAR units[2];
  SetLastError(0);
  EXPECT_EQ(0, MultiByteToWideChar(936, 0, "\xD6\xD0\xCE\xC4", -1, units, 2));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  char bytes[4];
  SetLastError(0);
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes, 4, nullptr, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  SetLastError(0);
  EXPECT_EQ(0, MultiByteToWideChar(936, 0, "a", 0, units, 2));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
