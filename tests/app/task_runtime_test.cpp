// The task runtime's ordered and keyed lanes: one at a time, in the order handed over, from any
// number of threads at once, while plain tasks and other lanes go on beside them.
#include "app/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sealbook;
using namespace std::chrono_literals;

namespace {

// Counts finished tasks; a test waits until all have finished (or gives up and fails).
class Finished {
 public:
  void one() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for(int want) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [&] { return count_ >= want; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// What the tasks of one lane saw: how many ran at once, and who ran in which order.
struct LaneLog {
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (submitter, its n-th task), in running order

  void enter(int submitter, int n) {
    const int now = running.fetch_add(1) + 1;
    int most = most_at_once.load();
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    std::this_thread::yield();  // room for a second task of the lane to slip in, were it let
    {
      std::lock_guard lock(mutex);
      ran.emplace_back(submitter, n);
    }
    running.fetch_sub(1);
  }
};

// What a test's tasks share. Held by the tasks too: a test that gives up must not leave them
// with a dangling reference.
struct Shared {
  LaneLog log;
  Finished finished;
};

}  // namespace

TEST(OrderedLane, TasksFromOneThreadRunInTheOrderHandedOver) {
  constexpr int kTasks = 3000;
  auto shared = std::make_shared<Shared>();
  auto& [log, finished] = *shared;
  for (int n = 0; n < kTasks; ++n) {
    spawn_ordered_task("test-one-thread", [shared, n] {
      shared->log.enter(0, n);
      shared->finished.one();
    });
  }
  ASSERT_TRUE(finished.wait_for(kTasks));
  EXPECT_EQ(log.most_at_once.load(), 1);
  ASSERT_EQ(log.ran.size(), static_cast<size_t>(kTasks));
  for (int n = 0; n < kTasks; ++n) ASSERT_EQ(log.ran[n].second, n) << "task " << n;
}

TEST(OrderedLane, ManyThreadsAtOnceEachKeepTheirOrderAndNeverOverlap) {
  constexpr int kSubmitters = 8;
  constexpr int kTasksEach = 500;
  auto shared = std::make_shared<Shared>();
  auto& [log, finished] = *shared;
  std::atomic<bool> go{false};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&go, shared, s] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kTasksEach; ++n) {
        spawn_ordered_task("test-many-threads", [shared, s, n] {
          shared->log.enter(s, n);
          shared->finished.one();
        });
      }
    });
  }
  go = true;
  for (auto& t : submitters) t.join();
  ASSERT_TRUE(finished.wait_for(kSubmitters * kTasksEach));

  EXPECT_EQ(log.most_at_once.load(), 1);
  ASSERT_EQ(log.ran.size(), static_cast<size_t>(kSubmitters * kTasksEach));
  std::vector<int> next(kSubmitters, 0);
  for (const auto& [s, n] : log.ran) {
    ASSERT_EQ(n, next[s]) << "submitter " << s;
    ++next[s];
  }
}

TEST(OrderedLane, AWaitingLaneHoldsUpNoOtherTask) {
  if (task_worker_count() < 2) GTEST_SKIP() << "one processor: the pool has one worker";
  struct Flags {
    std::mutex mutex;
    std::condition_variable cv;
    bool plain_ran = false, other_lane_ran = false, second_ran = false;
    bool released = false, second_ran_early = false;
    void set(bool Flags::*flag) {
      std::lock_guard lock(mutex);
      this->*flag = true;
      cv.notify_all();
    }
  };
  auto flags = std::make_shared<Flags>();

  // The lane's first task waits for a plain task and another lane's task; the lane's second
  // task must wait for the first.
  spawn_ordered_task("test-held", [flags] {
    std::unique_lock lock(flags->mutex);
    flags->released =
        flags->cv.wait_for(lock, 30s, [&] { return flags->plain_ran && flags->other_lane_ran; });
    flags->second_ran_early = flags->second_ran;
  });
  spawn_ordered_task("test-held", [flags] { flags->set(&Flags::second_ran); });
  spawn_task([flags] { flags->set(&Flags::plain_ran); });
  spawn_ordered_task("test-other", [flags] { flags->set(&Flags::other_lane_ran); });

  std::unique_lock lock(flags->mutex);
  ASSERT_TRUE(flags->cv.wait_for(lock, 60s, [&] { return flags->second_ran; }));
  EXPECT_TRUE(flags->released) << "the plain task and the other lane waited behind the held lane";
  EXPECT_FALSE(flags->second_ran_early);
}

// A keyed group of width 2: a key whose first task waits holds only its own later tasks; the
// other key's tasks run beside it in their order, never more than two tasks of the group at
// once, and a plain task runs meanwhile, since the group's tasks hold none of the pool's workers.
TEST(KeyedLanes, AWaitingKeyHoldsOnlyItsOwnTasksAndNoWorker) {
  constexpr int kTasks = 300;
  struct State {
    Shared other;  // the other key's tasks
    std::atomic<int> group_running{0};
    std::atomic<int> group_most{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool plain_ran = false, released = false, second_ran = false, second_ran_early = false;
    void enter() {
      const int now = group_running.fetch_add(1) + 1;
      int most = group_most.load();
      while (now > most && !group_most.compare_exchange_weak(most, now)) {
      }
    }
  };
  auto state = std::make_shared<State>();
  auto count_done = [state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  };
  spawn_keyed_task("test-keyed", 2, "held", [state] {
    state->enter();
    std::unique_lock lock(state->mutex);
    state->released = state->cv.wait_for(lock, 30s, [&] {
      return state->plain_ran && state->other.log.ran.size() == static_cast<size_t>(kTasks);
    });
    state->second_ran_early = state->second_ran;
    state->group_running.fetch_sub(1);
  });
  spawn_keyed_task("test-keyed", 2, "held", [state] {
    std::lock_guard lock(state->mutex);
    state->second_ran = true;
    state->cv.notify_all();
  });
  for (int n = 0; n < kTasks; ++n) {
    spawn_keyed_task("test-keyed", 2, "other", [state, n, count_done] {
      state->enter();
      {
        std::lock_guard lock(state->mutex);  // the held task reads the log under this lock
        state->other.log.enter(0, n);
      }
      state->group_running.fetch_sub(1);
      count_done();
    });
  }
  spawn_task([state] {
    std::lock_guard lock(state->mutex);
    state->plain_ran = true;
    state->cv.notify_all();
  });

  std::unique_lock lock(state->mutex);
  ASSERT_TRUE(state->cv.wait_for(lock, 60s, [&] { return state->second_ran; }));
  EXPECT_TRUE(state->released) << "the other key or the plain task waited behind the held key";
  EXPECT_FALSE(state->second_ran_early);
  EXPECT_LE(state->group_most.load(), 2);
  const auto& ran = state->other.log.ran;
  ASSERT_EQ(ran.size(), static_cast<size_t>(kTasks));
  for (int n = 0; n < kTasks; ++n) ASSERT_EQ(ran[n].second, n) << "task " << n;
  EXPECT_EQ(state->other.log.most_at_once.load(), 1);
}
