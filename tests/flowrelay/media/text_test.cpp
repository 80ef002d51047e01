/*
 * Checks string helpers that replace, trim, erase and match text. The trim and fr_erase_chars
 * calls treat their second argument as a set of characters, while the replace and match calls
 * treat theirs as one whole string.
 */
#include "flowrelay/media/text.h"

#include <gtest/gtest.h>

TEST(Text, ReplaceAllResumesAtTheReplacement) {
  EXPECT_EQ(fr_replace_all("a,,b", ",", "?"), "a??b");
  // The search resumes at the inserted text, so a replacement can form a new match: abbb becomes
  // abb, then ab, then a.
  EXPECT_EQ(fr_replace_all("abbb", "ab", "a"), "a");
  EXPECT_EQ(fr_replace_all("live&&app&x", "&&", "?"), "live?app&x");
  // Replacing a string by itself must still end, although the inserted text matches again.
  EXPECT_EQ(fr_replace_all("same", "m", "m"), "same");
  EXPECT_EQ(fr_replace_all("", ",", "?"), "");
}

TEST(Text, TrimAndErase) {
  EXPECT_EQ(fr_trim_tail_chars("app/ \n", "/ \n\r\t"), "app");
  EXPECT_EQ(fr_trim_head_chars("//app", "/"), "app");
  EXPECT_EQ(fr_trim_tail_chars("///", "/"), "");
  EXPECT_EQ(fr_trim_head_chars("a//", "/"), "a//");
  EXPECT_EQ(fr_trim_tail_chars("abc", ""), "abc");
  EXPECT_EQ(fr_erase_chars(" ho\rst\n/", "/ \n\r\t"), "host");
  EXPECT_EQ(fr_erase_first_match("a/_definst_/_definst_", "/_definst_"), "a/_definst_");
  EXPECT_EQ(fr_erase_last_match("a/_definst_b/_definst_", "/_definst_"), "a/_definst_b");
  EXPECT_EQ(fr_erase_last_match("abc", "x"), "abc");
  EXPECT_EQ(fr_erase_first_match("abc", "x"), "abc");
}

TEST(Text, PrefixSuffixContains) {
  EXPECT_TRUE(fr_has_suffix("live.flv", ".flv"));
  EXPECT_FALSE(fr_has_suffix("ab", "abc"));
  EXPECT_FALSE(fr_has_suffix("", "/"));
  EXPECT_TRUE(fr_has_suffix("abc", ""));
  EXPECT_TRUE(fr_has_prefix("", ""));
  EXPECT_TRUE(fr_has_prefix("rtmp://h", "rtmp://"));
  EXPECT_FALSE(fr_has_prefix("rtm", "rtmp"));
  EXPECT_FALSE(fr_has_prefix("xrtmp", "rtmp"));
  // With several candidates, one match is enough.
  EXPECT_TRUE(fr_has_prefix("http://h", "rtmp://", "http://"));
  EXPECT_FALSE(fr_has_prefix("ftp://h", "rtmp://", "http://"));
  EXPECT_TRUE(fr_contains("a?vhost=x", "vhost"));
  EXPECT_FALSE(fr_contains("abc", "abcd"));
  EXPECT_TRUE(fr_contains("abc", "x", "bc"));
  EXPECT_FALSE(fr_contains("abc", "x", "y"));
  EXPECT_TRUE(fr_contains("abc", "x", "y", "a"));
  EXPECT_FALSE(fr_contains("abc", "x", "y", "z"));
}
