/*
 * Exercises a lockable state whose lock() gives a guard that tests false when refused. Fields set
 * by one holder are read by the next, and an exception that unwinds through a holder makes later
 * lock() calls fail.
 */
#include "watcher/watcher_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace sealbook;

namespace {
struct CountingSender : StopSender {
  int* sent;
  explicit CountingSender(int* s) : sent(s) {}
  // The comma expression bumps the caller's counter first, then yields true.
  bool send() override { return ++*sent, true; }
};
}  // namespace

TEST(WatcherState, StartsIdle) {
  WatcherState state;
  auto locked = state.lock();
  ASSERT_TRUE(locked);
  EXPECT_EQ((*locked)->watcher, nullptr);
  EXPECT_EQ((*locked)->stop_sender, nullptr);
  EXPECT_FALSE((*locked)->path);
  EXPECT_FALSE((*locked)->recursive);
}

TEST(WatcherState, KeepsFieldsBetweenHolders) {
  WatcherState state;
  int sent = 0;
  {
    auto locked = state.lock();
    (*locked)->path = "/tmp/in";
    (*locked)->recursive = true;
    (*locked)->stop_sender = std::make_unique<CountingSender>(&sent);
  }
  auto locked = state.lock();
  ASSERT_TRUE(locked);
  EXPECT_EQ(*(*locked)->path, "/tmp/in");
  EXPECT_TRUE((*locked)->stop_sender->send());
  EXPECT_EQ(sent, 1);
}

TEST(WatcherState, AFailureInsideTheLockPoisonsItForGood) {
  WatcherState state;
  try {
    auto locked = state.lock();
    (*locked)->recursive = true;
    // The guard is still alive here, so its destructor runs during unwinding, and that is what
    // poisons the lock.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.lock());
  EXPECT_FALSE(state.lock());  // stays poisoned, and the lock itself is free again
  EXPECT_EQ(WatcherState::kPoisonedText, "poisoned lock: another task failed inside");
}

TEST(WatcherState, AnExceptionCaughtInsideDoesNotPoison) {
  WatcherState state;
  {
    auto locked = state.lock();
    // Caught before the guard's scope ends, so the guard is destroyed normally.
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_TRUE(state.lock());
}
