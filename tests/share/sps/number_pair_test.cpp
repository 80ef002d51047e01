#include "share/sps/number_pair.h"

#include <gtest/gtest.h>

TEST(NumberPair, Parses) {
  struct Case {
    const char* text;
    int result, first, second;
  } cases[] = {
      {"2_1", 1, 2, 1}, {"3", 3, -7, 3}, {"", 0, -7, -7}, {"12-34", 34, 12, 34},
      {"5_6-7", 6, 5, 6}, {"x_9", 9, 0, 9}, {"8_", 0, 8, 0},
  };
  for (const Case& c : cases) {
    int first = -7;
    int second = -7;
    EXPECT_EQ(ParseNumberPair(c.text, &first, &second), c.result) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
}
