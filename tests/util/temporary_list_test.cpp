// The list of temporary files kept in the data folder: what a killed process was writing goes
// at the next start, and nothing else does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "fixtures/folder_names.h"
#include "fixtures/held_child.h"
#include "util/replacing_file.h"
#include "util/temporary_files.h"

namespace sealbook::file {
namespace {

namespace fs = std::filesystem;

std::string temporary_in(const fs::path& folder) {
  for (const auto& name : fixtures::folder_names(folder)) {
    if (name.rfind(".sealbook-", 0) == 0) return name;
  }
  return "";
}

// A child that keeps its list in `data`, runs `body` and holds what it made until killed.
fixtures::HeldChild listing_child(const fs::path& data, const std::function<bool()>& body) {
  return fixtures::HeldChild([data, body] {
    keep_temporary_list_in(data.string());
    return body() ? 'W' : 'F';
  });
}

// How many files the next start removes, run in a child so that this process keeps no list.
// The child ends through the exit step's part, which takes its own list with it.
int next_start_removes(const fs::path& data) {
  fixtures::HeldChild start([&data] {
    const size_t removed = keep_temporary_list_in(data.string());
    remove_listed_temporaries();
    return static_cast<char>('0' + std::min<size_t>(removed, 9));
  });
  const char removed = start.report();
  start.finish();
  return removed - '0';
}

class TemporaryList : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("sealbook-temporary-list-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(data());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data() const { return root_ / "data"; }
  fs::path folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  fs::path root_;
};

TEST_F(TemporaryList, TheNextStartRemovesOnlyWhatAKilledProcessHadInFlight) {
  struct Case {
    const char* folder;
    bool left;  // a file of a temporary's name is still there after the next start
  };
  const Case kCases[] = {
      {"over-old", false},   // a new file written beside the file it replaces
      {"beside", false},     // a new file in a folder the writer holds open
      {"committed", false},  // done before the kill: the target stays, there is no temporary
      {"replaced", true},    // the user put a file of their own under the temporary's name
      {"own", true},         // the user's file named like ours, never on any list
  };
  for (const auto& c : kCases) folder(c.folder);
  std::ofstream(root_ / "over-old" / "old.csv") << "kept\n";
  std::ofstream(root_ / "own" / ".sealbook-0123456789abcdef.tmp") << "the user's own\n";

  auto killed = listing_child(data(), [&] {
    auto* over = new ReplacingFile((root_ / "over-old" / "old.csv").string());
    const int held = ::open((root_ / "beside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto* beside = new ReplacingFile(held, "new.pdf", std::nullopt);
    auto* replaced = new ReplacingFile((root_ / "replaced" / "r.csv").string());
    ReplacingFile committed((root_ / "committed" / "done.csv").string());
    return over->write("new") && beside->write("%PDF") && replaced->write("x") && committed.write("done") &&
           committed.commit() == 0;
  });
  ASSERT_EQ(killed.report(), 'W');
  killed.kill();

  const std::string replaced_name = temporary_in(root_ / "replaced");
  ASSERT_FALSE(replaced_name.empty());
  std::ofstream(root_ / "users-file") << "the user's\n";
  fs::rename(root_ / "users-file", root_ / "replaced" / replaced_name);

  EXPECT_EQ(next_start_removes(data()), 2);
  for (const auto& c : kCases) {
    EXPECT_EQ(!temporary_in(root_ / c.folder).empty(), c.left) << c.folder;
  }
  EXPECT_EQ(fixtures::folder_names(root_ / "over-old"), std::set<std::string>{"old.csv"});
  EXPECT_EQ(fixtures::folder_names(root_ / "committed"), std::set<std::string>{"done.csv"});
  EXPECT_EQ(fixtures::folder_names(root_ / "own"), std::set<std::string>{".sealbook-0123456789abcdef.tmp"});
  std::ifstream old(root_ / "over-old" / "old.csv");
  std::string line;
  std::getline(old, line);
  EXPECT_EQ(line, "kept");
  // The cleared list is gone with its files; a later start finds nothing.
  EXPECT_EQ(fixtures::folder_names(temporary_lists_folder(data().string())), std::set<std::string>{});
  EXPECT_EQ(next_start_removes(data()), 0);
}

TEST_F(TemporaryList, ARunningProcessKeepsItsFilesUntilItHasEnded) {
  const fs::path exports = folder("exports");
  auto running = listing_child(data(), [&] {
    auto* open_write = new ReplacingFile((exports / "report.csv").string());
    return open_write->write("half");
  });
  ASSERT_EQ(running.report(), 'W');
  EXPECT_EQ(next_start_removes(data()), 0);
  EXPECT_FALSE(temporary_in(exports).empty());
  running.kill();
  EXPECT_EQ(next_start_removes(data()), 1);
  EXPECT_EQ(fixtures::folder_names(exports), std::set<std::string>{});
}

TEST_F(TemporaryList, ListsThatAreNotOursOrAreTornRemoveNothing) {
  const fs::path exports = folder("exports");
  std::ofstream(exports / ".sealbook-00000000000000aa.tmp") << "the user's\n";
  const std::string path = (exports / ".sealbook-00000000000000aa.tmp").string();
  std::string hex;
  for (unsigned char c : path) {
    static const char* kDigits = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  const fs::path lists = temporary_lists_folder(data().string());
  fs::create_directories(lists);
  // Another file's identity; junk; a line cut short by the kill.
  std::ofstream(lists / "1-a.list") << "+1 1 1 " << hex << "\n";
  std::ofstream(lists / "2-b.list") << "not a list\n+x y z\n\n-\n";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  std::ofstream(lists / "3-c.list") << "+1 " << info.st_dev << " " << info.st_ino << " " << hex;
  EXPECT_EQ(next_start_removes(data()), 0);
  EXPECT_EQ(fixtures::folder_names(exports), std::set<std::string>{".sealbook-00000000000000aa.tmp"});
  EXPECT_EQ(fixtures::folder_names(lists), std::set<std::string>{});
}

TEST_F(TemporaryList, TheExitStepTakesItsListWithIt) {
  const fs::path exports = folder("exports");
  fixtures::HeldChild ending([&] {
    keep_temporary_list_in(data().string());
    auto* open_write = new ReplacingFile((exports / "report.csv").string());
    const bool written = open_write->write("half");
    remove_listed_temporaries();
    return written ? 'W' : 'F';
  });
  EXPECT_EQ(ending.report(), 'W');
  ending.finish();
  EXPECT_EQ(fixtures::folder_names(exports), std::set<std::string>{});
  EXPECT_EQ(fixtures::folder_names(temporary_lists_folder(data().string())), std::set<std::string>{});
}

}  // namespace
}  // namespace sealbook::file
