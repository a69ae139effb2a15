// The list of temporary files kept in the data folder: what a killed process was writing goes
// at the next start, and nothing else does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "fixtures/folder_names.h"
#include "fixtures/held_child.h"
#include "shell/backend.h"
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
    keep_temporary_list_in(data.string(), shell::is_own_temporary_name);
    return body() ? 'W' : 'F';
  });
}

// How many files the next start removes, run in a child so that this process keeps no list.
// The child ends through the exit step's part, which takes its own list with it. `before` runs
// in the child first.
int next_start_removes(const fs::path& data, const std::function<void()>& before = {}) {
  fixtures::HeldChild start([&data, &before] {
    if (before) before();
    const size_t removed = keep_temporary_list_in(data.string(), shell::is_own_temporary_name);
    remove_listed_temporaries();
    return static_cast<char>('0' + std::min<size_t>(removed, 9));
  });
  const char removed = start.report();
  start.finish();
  return removed - '0';
}

std::string hex_of(const std::string& text) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The line a process writes when it has made `path` (whatever is there now, links unfollowed).
std::string made_line(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "+1 0 0 " + hex_of(path) + "\n";
  return "+1 " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + hex_of(path) + "\n";
}

// The id of a process that has ended (and been reaped).
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string list_name(pid_t pid) {
  return std::to_string(pid) + "-0123456789abcdef.list";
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

// An update stages its files by name in the install folder, as mkstemp makes them, and keeps
// the old library as a hard link; a kill in the middle leaves them to the next start, which
// takes the staged files and the link and leaves the library itself. The folder is named
// with a slash too many, as a caller might.
TEST_F(TemporaryList, TheNextStartRemovesAKilledUpdatesStagedFiles) {
  const fs::path install = folder("install");
  std::ofstream(install / "libpdfium.so") << "the old library\n";
  auto killed = listing_child(data(), [&] {
    const std::string dir = install.string() + "/";
    bool made = true;
    for (const char* name : {"sealbook", "libpdfium.so"}) {
      made = made && make_listed_temporary(AT_FDCWD, [&](std::string& path) {
                       path = dir + "." + name + ".update-XXXXXX";
                       return ::mkstemp(path.data());
                     }).fd >= 0;
    }
    return made && make_listed_temporary(AT_FDCWD, [&](std::string& path) {
                     path = dir + ".libpdfium.so.old-00000000000000ab";
                     return ::link((install / "libpdfium.so").c_str(), path.c_str());
                   }).fd >= 0;
  });
  ASSERT_EQ(killed.report(), 'W');
  killed.kill();
  EXPECT_EQ(fixtures::folder_names(install).size(), 4u);
  EXPECT_EQ(next_start_removes(data()), 3);
  EXPECT_EQ(fixtures::folder_names(install), std::set<std::string>{"libpdfium.so"});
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

// A list is anyone's to write in a synced, shared or restored data folder. Only a regular file
// of one of the program's own temporary names, named by a well-formed list of a process that
// has ended, goes; the first rows show that such a list is acted on at all.
TEST_F(TemporaryList, AForgedListRemovesNothingButTheProgramsOwnTemporaries) {
  const fs::path exports = folder("exports");
  const fs::path outside = folder("outside");
  const fs::path lists = temporary_lists_folder(data().string());
  enum class Owner { ended, init, running, own };
  struct Case {
    const char* name;
    fs::path target;  // what the list names
    bool removed = false;
    Owner owner = Owner::ended;
    bool folder = false;             // a folder is made there, not a file
    std::optional<fs::path> points{};  // a link to this is made there
    // The list's text from the target's own line.
    std::function<std::string(const std::string&)> text = [](const std::string& line) { return line; };
  };
  const std::string path_form = ".sealbook-" + std::to_string(ended_pid()) + ".tmp";
  const Case cases[] = {
      {"a replacing write's temporary", exports / ".sealbook-0123456789abcdef.tmp", true},
      {"one named by process id", exports / path_form, true},
      {"an update's staged program", exports / ".sealbook.update-Ab12Cd", true},
      {"an update's staged library", exports / ".libpdfium.so.update-x1Y2z3", true},
      {"an update's kept old library", exports / ".libpdfium.so.old-00000000000000ff", true},
      {"a user's file outside the data folder", outside / "fit-tests.csv"},
      {"a file in the data folder", data() / "notes.txt"},
      {"the store", data() / "sealbook_database.sqlite"},
      {"the store's journal", data() / "sealbook_database.sqlite-journal"},
      {"the store's log", data() / "sealbook_database.sqlite-wal"},
      {"the store's shared memory", data() / "sealbook_database.sqlite-shm"},
      {"a link of a temporary's name", exports / ".sealbook-00000000000000aa.tmp", false, Owner::ended,
       false, outside / "linked.csv"},
      {"a folder of a temporary's name", exports / ".sealbook-00000000000000bb.tmp", false, Owner::ended, true},
      {"upper-case noise", exports / ".sealbook-0123456789ABCDEF.tmp"},
      {"noise too short", exports / ".sealbook-0123456789abcde.tmp"},
      {"not hidden", exports / "sealbook-0123456789abcdef.tmp"},
      {"a longer name", exports / ".sealbook-0123456789abcdef.tmp.csv"},
      {"a process id with a leading zero", exports / ".sealbook-0123.tmp"},
      {"an update's name cut short", exports / ".sealbook.update-Ab12C"},
      {"a list of process 1", exports / ".sealbook-00000000000000cc.tmp", false, Owner::init},
      {"a list of a running process", exports / ".sealbook-00000000000000dd.tmp", false, Owner::running},
      {"a list under the start's own id", exports / ".sealbook-00000000000000ee.tmp", false, Owner::own},
      {"a path through ..", exports / ".sealbook-00000000000000f1.tmp", false, Owner::ended, false,
       std::nullopt,
       [&](const std::string&) {
         return made_line((exports / ".." / "exports" / ".sealbook-00000000000000f1.tmp").string());
       }},
      {"a junk line beside it", exports / ".sealbook-00000000000000f2.tmp", false, Owner::ended, false,
       std::nullopt, [](const std::string& line) { return line + "+2 x y z\n"; }},
      {"an empty line beside it", exports / ".sealbook-00000000000000f3.tmp", false, Owner::ended, false,
       std::nullopt, [](const std::string& line) { return "\n" + line; }},
      {"the store named beside it", exports / ".sealbook-00000000000000f4.tmp", false, Owner::ended, false,
       std::nullopt,
       [&](const std::string& line) {
         std::ofstream(data() / "sealbook_database.sqlite") << "SQLite format 3";
         std::string store = made_line((data() / "sealbook_database.sqlite").string());
         store[1] = '2';
         return line + store;
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(lists);
    if (c.folder) {
      fs::create_directories(c.target);
    } else if (c.points) {
      std::ofstream(*c.points) << "the user's\n";
      fs::create_symlink(*c.points, c.target);
    } else {
      std::ofstream(c.target) << "bytes\n";
    }
    const std::string text = c.text(made_line(c.target.string()));
    fs::create_directories(lists);
    std::function<void()> before;
    switch (c.owner) {
      case Owner::ended: std::ofstream(lists / list_name(ended_pid())) << text; break;
      case Owner::init: std::ofstream(lists / list_name(1)) << text; break;
      case Owner::running: std::ofstream(lists / list_name(::getpid())) << text; break;
      case Owner::own:
        before = [&] { std::ofstream(lists / list_name(::getpid())) << text; };
        break;
    }
    EXPECT_EQ(next_start_removes(data(), before), c.removed ? 1 : 0) << c.name;
    std::error_code failed;
    EXPECT_EQ(fs::exists(fs::symlink_status(c.target, failed)), !c.removed) << c.name;
    if (c.points) {
      EXPECT_TRUE(fs::exists(*c.points)) << c.name;
    }
    if (c.name == std::string("the store named beside it")) {
      EXPECT_TRUE(fs::exists(data() / "sealbook_database.sqlite")) << c.name;
    }
    // A list of a running process waits for a later start; every other is gone.
    EXPECT_EQ(fixtures::folder_names(lists).empty(), c.owner != Owner::running) << c.name;
    fs::remove_all(c.target, failed);
  }
}

TEST_F(TemporaryList, TheExitStepTakesItsListWithIt) {
  const fs::path exports = folder("exports");
  fixtures::HeldChild ending([&] {
    keep_temporary_list_in(data().string(), shell::is_own_temporary_name);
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
