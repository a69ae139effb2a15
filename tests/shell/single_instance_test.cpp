// The desktop program's claim on its data folder: the first start holds it, a start while it is
// held (by this process or another) is second, a holder that dies leaves it free, and the name
// a second start calls on the session bus is one valid name per folder.
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/held_child.h"
#include "pdf/temp_dir.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;
using Role = WindowClaim::Role;

// Gives each test its own temporary root with an existing data folder inside, so claims in one
// test cannot affect another.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }

  // The order of these three matters, as each path is built from the member before it.
  test::TempDir dir_;
  fs::path root_ = dir_.path();
  fs::path folder_ = root_ / "Sealbook";
};

TEST_F(SingleInstance, TheFirstStartHoldsTheFolderAndALaterOneIsSecondUntilItEnds) {
  WindowClaim first = claim_window(folder_.string());
  ASSERT_EQ(first.role, Role::first) << first.lock.failure();
  EXPECT_TRUE(first.lock.held());
  WindowClaim later = claim_window(folder_.string());
  EXPECT_EQ(later.role, Role::second);
  // The second start needs the very same name, since that is how it reaches the program already
  // running.
  EXPECT_EQ(later.application_id, first.application_id);
  EXPECT_FALSE(later.lock.held());
  EXPECT_EQ(claim_window((root_ / "other").string()).role, Role::unguarded)
      << "a folder that does not exist is not claimed";
  fs::create_directories(root_ / "other");
  EXPECT_EQ(claim_window((root_ / "other").string()).role, Role::first) << "another folder is free";

  // The variable is still in scope here, so it is the explicit release that frees the folder for
  // the next claim.
  first.lock.release();
  EXPECT_EQ(claim_window(folder_.string()).role, Role::first);
}

TEST_F(SingleInstance, AnotherProcessHoldingTheFolderMakesThisStartSecondUntilItDies) {
  // Declared outside the function so that the child's claim outlives the call and is still held
  // after it has reported.
  WindowClaim slot;
  fixtures::HeldChild running([&] {
    slot = claim_window(folder_.string());
    return slot.role == Role::first ? 'F' : 'X';
  });
  // Waits until the child has the lock; claiming earlier could win the race and make this process
  // first.
  ASSERT_EQ(running.report(), 'F');
  EXPECT_EQ(claim_window(folder_.string()).role, Role::second);
  // Death by signal means the child runs no cleanup of its own, so the claim must vanish with the
  // process.
  ASSERT_TRUE(WIFSIGNALED(running.kill()));
  EXPECT_EQ(claim_window(folder_.string()).role, Role::first) << "a dead program's claim is gone";
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockIsUnguardedWithTheReason) {
  std::ofstream(root_ / "plain") << "a file where the folder should be";
  // The path is a regular file, so no lock can be made inside it. This is reported as unguarded
  // with the system's reason, not as second, which would wrongly suggest a running program.
  WindowClaim claim = claim_window((root_ / "plain").string());
  EXPECT_EQ(claim.role, Role::unguarded);
  EXPECT_NE(claim.lock.failure().find("Not a directory"), std::string::npos) << claim.lock.failure();
}

TEST_F(SingleInstance, TheBusNameIsValidAndTheSameForEverySpellingOfTheFolder) {
  fs::create_symlink(folder_, root_ / "link");
  fs::create_directories(root_ / "elsewhere");
  const std::string id = window_application_id(folder_.string());
  EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(id.rfind("com.corvane.sealbook.d", 0), 0u) << id;
  // A symbolic link, a dot, a detour through a sibling and a trailing slash all lead to one
  // folder. If they gave different names, a second start using another spelling would call a name
  // nobody answers.
  const std::string spellings[] = {
      (root_ / "link").string(),
      (folder_ / ".").string(),
      (root_ / "elsewhere" / ".." / "Sealbook").string(),
      folder_.string() + "/",
  };
  for (const auto& spelling : spellings) {
    EXPECT_EQ(window_application_id(spelling), id) << spelling;
  }
  // A different folder must get its own name, or programs with separate data would answer for each
  // other.
  const std::string other = window_application_id((root_ / "elsewhere").string());
  EXPECT_NE(other, id);
  EXPECT_TRUE(g_application_id_is_valid(other.c_str())) << other;
}

}  // namespace
}  // namespace sealbook::shell
