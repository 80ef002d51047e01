/*
 * Checks that CCriticalLock is recursive for its owner and that another thread gets in once each
 * Lock has been matched by an Unlock.
 */
#include "share/critical_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(CriticalLock, ReentrantOnOneThreadThenFreeForAnother) {
  CCriticalLock lock;
  lock.Lock();
  lock.Lock();
  lock.Unlock();
  lock.Unlock();

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  // If the lock were still held, the test would hang here instead of failing an expectation.
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(CriticalLock, SecondThreadBlocksWhileHeld) {
  CCriticalLock lock;
  std::atomic<bool> acquired{false};
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  // Gives the other thread time to reach Lock; one that starts late cannot make the check fail
  // wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired) << "one Unlock of two must keep the lock held";
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(CriticalLock, ExcludesConcurrentIncrements) {
  CCriticalLock lock;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      lock.Lock();
      // Read and write are separate steps, so two threads inside at once could lose an increment
      // and end below 60000.
      long v = counter;
      counter = v + 1;
      lock.Unlock();
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
}
