#include "share/sps/number_pair.h"

#include <gtest/gtest.h>

#include <climits>

TEST(NumberPair, Parses) {
  struct Case {
    const char* text;
    int result, first, second;
  } cases[] = {
      {"2_1", 1, 2, 1}, {"3", 3, -7, 3}, {"", 0, -7, -7}, {"12-34", 34, 12, 34},
      {"5_6-7", 6, 5, 6}, {"x_9", 9, 0, 9}, {"8_", 0, 8, 0},
      // Numbers past the int range are held at its ends.
      {"99999999999_1", 1, INT_MAX, 1}, {"2_-99999999999999999999999", INT_MIN, 2, INT_MIN},
      // Read as atoi reads: leading blanks and a sign.
      {" +7", 7, -7, 7},
  };
  for (const Case& c : cases) {
    int first = -7;
    int second = -7;
    EXPECT_EQ(ParseNumberPair(c.text, &first, &second), c.result) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
}
