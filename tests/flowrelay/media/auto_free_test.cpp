/*
 * Checks the scope guards FrAutoFree and FrAutoFreeA by counting live objects: the guard sits in
 * an inner block, and the counts are read once that block has ended.
 */
#include "flowrelay/media/auto_free.h"

#include <gtest/gtest.h>

namespace {

// The count is shared by all tests here, so each has to free what it creates or the next one
// starts off zero.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
int Counted::alive = 0;

struct Derived : Counted {
  int* destroyed;
  explicit Derived(int* d) : destroyed(d) {}
  ~Derived() override { ++*destroyed; }
};

}  // namespace

TEST(AutoFree, FreesObjectAndNullsPointer) {
  Counted* p = new Counted();
  // Looks at p itself, so the guard must clear the caller's variable and not a copy.
  Counted** seen = &p;
  {
    FrAutoFree(Counted, p);
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(*seen, nullptr);
}

TEST(AutoFree, RunsTheVirtualDestructor) {
  int destroyed = 0;
  Counted* p = new Derived(&destroyed);
  { FrAutoFree(Counted, p); }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Counted::alive, 0);
}

TEST(AutoFree, FreesArrays) {
  char* text = new char[64];
  Counted* many = new Counted[3];
  {
    FrAutoFreeA(char, text);
    FrAutoFreeA(Counted, many);
    EXPECT_EQ(Counted::alive, 3);
  }
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(many, nullptr);
  EXPECT_EQ(Counted::alive, 0);
}

TEST(AutoFree, NullOrHandedOverFreesNothing) {
  Counted* none = nullptr;
  { FrAutoFree(Counted, none); }
  Counted* kept = nullptr;
  Counted* p = new Counted();
  {
    FrAutoFree(Counted, p);
    kept = p;
    // Nulling the pointer is how ownership leaves the guard.
    p = nullptr;
  }
  EXPECT_EQ(Counted::alive, 1);
  delete kept;
  EXPECT_EQ(Counted::alive, 0);
}

TEST(AutoFree, ActsOnWhatItHoldsAtScopeEnd) {
  Counted* first = new Counted();
  Counted* p = first;
  {
    FrAutoFree(Counted, p);
    p = new Counted();
  }
  EXPECT_EQ(Counted::alive, 1);
  delete first;
}
