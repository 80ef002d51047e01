#include "flowrelay/rtmp/message_array.h"

#include <gtest/gtest.h>

#include "flowrelay/media/message.h"

namespace {

TEST(MessageArray, StartsEmptyAndFreesOrForgetsItsFirstEntries) {
  FrMessageArray array(4);
  EXPECT_EQ(array.max, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(array.msgs[i], nullptr);

  FrSharedPtrMessage kept;
  array.msgs[0] = new FrSharedPtrMessage();
  array.msgs[2] = new FrSharedPtrMessage();
  array.msgs[3] = &kept;
  // The sanitizer build reports the two messages as leaked unless they are deleted here.
  array.free_first(3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(array.msgs[i], nullptr);
  EXPECT_EQ(array.msgs[3], &kept);
  array.zero_first(4);
  EXPECT_EQ(array.msgs[3], nullptr);
}

TEST(MessageArrayDeathTest, NeedsAtLeastOneEntry) { EXPECT_DEATH(FrMessageArray array(0), "max_msgs > 0"); }

}  // namespace
