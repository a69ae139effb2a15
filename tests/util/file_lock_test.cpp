// The lock file: one holder at a time across processes and within one, a wait that lasts until
// the holder lets go, and a lock that a holder's death gives up.
#include "util/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "fixtures/held_child.h"
#include "pdf/temp_dir.h"

namespace sealbook::file {
namespace {

namespace fs = std::filesystem;
using fixtures::HeldChild;

class FileLockTest : public ::testing::Test {
 protected:
  // A child holding the lock on path_ until it is let go: 'H' held, else 'F'.
  static char take_in_child(const std::string& path, FileLock& slot) {
    slot = FileLock::acquire(path);
    return slot.held() ? 'H' : 'F';
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path();
  std::string path_ = dir_.file("exchange.lock");
};

TEST_F(FileLockTest, OneHolderAtATimeWithinAProcessAndTheFileStays) {
  FileLock first = FileLock::acquire(path_);
  ASSERT_TRUE(first.held()) << first.failure();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(FileLock::try_acquire(path_).state(), FileLock::State::busy);
  FileLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  EXPECT_EQ(FileLock::try_acquire(path_).state(), FileLock::State::busy) << "a move keeps the hold";
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(FileLock::try_acquire(path_).held());
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(FileLockTest, AnotherProcessesHoldMakesTryBusyAndAcquireWaitForIt) {
  std::future<FileLock> waiting;  // outlives the holder: a failed check lets the holder go first
  FileLock slot;
  HeldChild holder([&] { return take_in_child(path_, slot); });
  ASSERT_EQ(holder.report(), 'H');
  EXPECT_EQ(FileLock::try_acquire(path_).state(), FileLock::State::busy);

  waiting = std::async(std::launch::async, [&] { return FileLock::acquire(path_); });
  bool blocked = false;
  for (int i = 0; i < 6000 && !blocked; ++i) {
    if (waiting.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    blocked = fixtures::waits_for_flock(path_);
  }
  ASSERT_TRUE(blocked) << "acquire did not wait for the other process's hold";
  EXPECT_EQ(holder.finish(), 0);
  FileLock mine = waiting.get();
  EXPECT_TRUE(mine.held()) << mine.failure();

  // And the other way round: this process's hold keeps a child out.
  HeldChild looker(
      [&] { return FileLock::try_acquire(path_).state() == FileLock::State::busy ? 'B' : 'X'; });
  EXPECT_EQ(looker.report(), 'B');
}

TEST_F(FileLockTest, AHoldersDeathGivesTheLockUp) {
  FileLock slot;
  HeldChild holder([&] { return take_in_child(path_, slot); });
  ASSERT_EQ(holder.report(), 'H');
  ASSERT_EQ(FileLock::try_acquire(path_).state(), FileLock::State::busy);
  int status = holder.kill();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(FileLock::try_acquire(path_).held());
}

TEST_F(FileLockTest, AFileThatCannotBeOpenedFailsWithItsPathAndReason) {
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {(root_ / "missing" / "x.lock").string(), "No such file or directory"},
      {(root_ / "plain" / "x.lock").string(), "Not a directory"},
  };
  std::ofstream(root_ / "plain") << "a file, not a folder";
  for (const auto& c : cases) {
    for (bool wait : {true, false}) {
      FileLock lock = wait ? FileLock::acquire(c.path) : FileLock::try_acquire(c.path);
      EXPECT_EQ(lock.state(), FileLock::State::failed) << c.path;
      EXPECT_EQ(lock.failure(), c.path + ": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace sealbook::file
