/*
 * Checks which paths a page may use after the user has chosen files or folders, and that the file
 * commands keep to that grant on a real disk. FsScope is first asked about paths as text. The
 * later tests pass the scope to fs_read_file, fs_read_dir and fs_write_file, over trees whose
 * links, FIFOs and sockets make a path lead somewhere other than its text suggests. Grants must be
 * added before a command is called, since a new scope allows nothing.
 */
#include "shell/fs_scope.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <vector>

#include "shell/fs_service.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() /
           ("sealbook-fs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  // Each test gets its own fixture object, so no grant carries over from one test to the next.
  FsScope scope;
};

using FsScopeTree = TempTree;

TEST_F(FsScopeTree, ChosenPathsAndDirectEntriesOnly) {
  fs::create_directories(root / "u" / "reports" / "sub");
  fs::create_directories(root / "u" / "out");
  const std::string u = (root / "u").string();
  // The grant is given with a trailing slash, and the table asks with and without one: both
  // spellings must mean the same folder.
  scope.allow_folder(u + "/reports/");
  scope.allow_file(u + "/out/export.csv");
  struct Case {
    std::string path;
    bool allowed;
  };
  // A folder that is a direct entry is itself allowed, though nothing in it is: reports/sub passes
  // and reports/sub/a.pdf does not. After ".." is applied, reports/../secret becomes u/secret,
  // which lies beside the chosen folder, while reports/sub/../a.pdf becomes reports/a.pdf and
  // passes.
  const Case cases[] = {
      {u + "/reports", true},
      {u + "/reports/", true},
      {u + "/reports/a.pdf", true},
      {u + "/reports/sub", true},
      {u + "/reports/sub/a.pdf", false},  // only direct entries
      {u + "/reports/../secret", false},  // ".." is applied before the check
      {u + "/reports/./a.pdf", true},
      {u + "/reports/sub/../a.pdf", true},
      {u + "/out/export.csv", true},
      {u + "/out/other.csv", false},  // a chosen file gives no folder
      {u + "/out", false},
      {u, false},
      {"reports/a.pdf", false},  // relative paths never
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  EXPECT_EQ(FsScope::forbidden_text("/x"), "forbidden path: /x");
}

TEST(FsScope, RootFolderChosenAllowsItsEntries) {
  FsScope scope;
  // The root already ends in its slash, so a check that simply added another would look for
  // "//etc" and miss its entries.
  scope.allow_folder("/");
  EXPECT_TRUE(scope.allows("/"));
  EXPECT_TRUE(scope.allows("/etc"));
  EXPECT_FALSE(scope.allows("/etc/passwd"));
}

class FsServiceTest : public TempTree {
 protected:
  void SetUp() override {
    // The base must run first: root is empty until then, and the paths below would be relative to
    // the working directory.
    TempTree::SetUp();
    fs::create_directories(root / "chosen" / "sub");
    std::ofstream(root / "chosen" / "a.txt") << "alpha";
    std::ofstream(root / "outside.txt") << "secret";
    fs::create_symlink(root / "outside.txt", root / "chosen" / "link");
  }
};

TEST_F(FsServiceTest, ReadDirListsEntriesWithTheirKinds) {
  scope.allow_folder((root / "chosen").string());
  auto r = fs_read_dir(scope, (root / "chosen").string());
  ASSERT_TRUE(r.ok) << r.error;
  // The checks below go by position, so they also require the entries in name order.
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0].dump(),
            R"({"name":"a.txt","isFile":true,"isDirectory":false,"isSymlink":false})");
  // The kind is that of the entry itself: the link leads to a regular file, yet isFile is false.
  EXPECT_EQ(r.value[1].dump(),
            R"({"name":"link","isFile":false,"isDirectory":false,"isSymlink":true})");
  EXPECT_EQ(r.value[2].dump(),
            R"({"name":"sub","isFile":false,"isDirectory":true,"isSymlink":false})");
}

TEST_F(FsServiceTest, ReadAndWriteInsideTheScope) {
  scope.allow_folder((root / "chosen").string());
  auto read = fs_read_file(scope, (root / "chosen" / "a.txt").string());
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.bytes, "alpha");
  // The length is given because a string made from the bare literal would end at the NUL: 5 + 1 +
  // 8 = 14 bytes, not 5.
  std::string written = std::string("bytes\0with nul", 14);
  auto w = fs_write_file(scope, (root / "chosen" / "new.bin").string(), written);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(fs_read_file(scope, (root / "chosen" / "new.bin").string()).bytes, written);
}

TEST_F(FsServiceTest, OutsideTheScopeIsForbidden) {
  scope.allow_folder((root / "chosen").string());
  std::string outside = (root / "outside.txt").string();
  EXPECT_EQ(fs_read_file(scope, outside).error, "forbidden path: " + outside);
  EXPECT_EQ(fs_write_file(scope, outside, "x").error, "forbidden path: " + outside);
  // The folder sub exists, so the write could succeed on disk; only the rule of direct entries
  // stops it.
  std::string deep = (root / "chosen" / "sub" / "x").string();
  EXPECT_EQ(fs_write_file(scope, deep, "x").error, "forbidden path: " + deep);
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_EQ(fs_read_dir(scope, root.string()).error, "forbidden path: " + root.string());
}

TEST_F(FsServiceTest, SystemErrorsAreTexts) {
  scope.allow_folder((root / "chosen").string());
  auto missing = fs_read_file(scope, (root / "chosen" / "missing").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
  // sub is within the grant, so this failure comes from its being a folder, not from the scope.
  auto dir = fs_read_file(scope, (root / "chosen" / "sub").string());
  EXPECT_FALSE(dir.ok);
}

// The system follows links before it applies "..": the grant is checked where a path leads.
//   chosen/  a.txt  sub/  link_out -> ../outside/deep  inside -> a.txt  dangling_out -> ../outside/new.txt
//   outside/ secret.txt  victim.txt  deep/            via -> chosen
class FsGrantTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    fs::create_directories(root / "chosen" / "sub");
    fs::create_directories(root / "outside" / "deep");
    std::ofstream(root / "chosen" / "a.txt") << "alpha";
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    std::ofstream(root / "outside" / "victim.txt") << "old";
    // A relative link target is resolved from the folder holding the link, hence the "../" for
    // links in chosen/ and none for via.
    fs::create_directory_symlink("../outside/deep", root / "chosen" / "link_out");
    fs::create_symlink("a.txt", root / "chosen" / "inside");
    fs::create_symlink("../outside/new.txt", root / "chosen" / "dangling_out");
    fs::create_directory_symlink("chosen", root / "via");
    chosen = (root / "chosen").string();
  }

  // Any op other than "read" and "list" is a write, always with the same bytes, so a stray write
  // would be seen in the files outside.
  FsResult run(const std::string& op, const std::string& path) {
    if (op == "read") return fs_read_file(scope, path);
    if (op == "list") return fs_read_dir(scope, path);
    return fs_write_file(scope, path, "written");
  }

  std::string chosen;
};

TEST_F(FsGrantTest, LinksLeadingOutOfTheChosenFolderAreForbidden) {
  scope.allow_folder(chosen);
  struct Case {
    std::string op;
    std::string path;
  };
  // Taken as text, link_out/../secret.txt shortens to chosen/secret.txt, a direct entry that would
  // be allowed. The system enters outside/deep first and goes up from there, reaching
  // outside/secret.txt. A check on the text alone would therefore let these rows through.
  const Case cases[] = {
      {"read", chosen + "/link_out/../secret.txt"},  // outside/secret.txt
      {"list", chosen + "/link_out/.."},             // outside/
      {"write", chosen + "/link_out/../victim.txt"},
      {"list", chosen + "/link_out"},
      {"write", chosen + "/link_out/new.txt"},
      {"write", chosen + "/link_out"},
      {"read", chosen + "/dangling_out"},
      {"write", chosen + "/dangling_out"},  // would create outside/new.txt through the link
      {"read", chosen + "/sub/../link_out/../secret.txt"},
  };
  // The error must quote the path as the page gave it, not the place it leads to.
  for (const auto& c : cases) {
    FsResult r = run(c.op, c.path);
    EXPECT_FALSE(r.ok) << c.op << " " << c.path;
    EXPECT_EQ(r.error, "forbidden path: " + c.path) << c.op;
  }
  EXPECT_EQ(fs_read_file(scope, (root / "outside" / "victim.txt").string()).error,
            "forbidden path: " + (root / "outside" / "victim.txt").string());
  // An error alone does not prove that nothing happened, so the disk is looked at too: no old file
  // changed, no new one made, and the links still links.
  std::ifstream victim(root / "outside" / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "old");
  EXPECT_TRUE(fs::is_empty(root / "outside" / "deep"));
  EXPECT_FALSE(fs::exists(root / "outside" / "new.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "chosen" / "link_out"));
  EXPECT_TRUE(fs::is_symlink(root / "chosen" / "dangling_out"));
}

TEST_F(FsGrantTest, LinksStayingInsideWorkAndAWriteReplacesTheLink) {
  const std::string via = (root / "via").string();
  // The grant covers the folder the link leads to, so the same files answer under via/ and under
  // chosen/.
  scope.allow_folder(via);  // chosen through a link to it
  auto read = [&](const std::string& path) {
    FsResult r = fs_read_file(scope, path);
    return r.ok ? r.bytes : r.error;
  };
  EXPECT_EQ(read(via + "/inside"), "alpha");
  EXPECT_EQ(read(chosen + "/inside"), "alpha");
  EXPECT_EQ(read(via + "/sub/../a.txt"), "alpha");
  EXPECT_TRUE(fs_read_dir(scope, via + "/sub").ok);
  // sub can be listed as a direct entry, but sub/x is one level too deep. It does not exist
  // either, and the answer is still "forbidden path" rather than a missing file.
  EXPECT_EQ(fs_read_dir(scope, via + "/sub/x").error, "forbidden path: " + via + "/sub/x");

  FsResult written = fs_write_file(scope, via + "/inside", "new");
  ASSERT_TRUE(written.ok) << written.error;
  // The new file took the link's place instead of being written through it, which is why a.txt
  // below still holds "alpha".
  EXPECT_FALSE(fs::is_symlink(root / "chosen" / "inside"));
  EXPECT_EQ(read(chosen + "/inside"), "new");
  EXPECT_EQ(read(chosen + "/a.txt"), "alpha");
  ASSERT_TRUE(fs_write_file(scope, via + "/fresh.txt", "fresh").ok);
  EXPECT_EQ(read(chosen + "/fresh.txt"), "fresh");
}

// A write replaces the name it is given; what counts is where that name lies, not where a
// link there leads.
//   outside/ into_chosen -> ../chosen/a.txt   chosen/ picked -> ../outside/victim.txt
TEST_F(FsGrantTest, AWriteIsGrantedWhereItsNameLies) {
  fs::create_symlink("../chosen/a.txt", root / "outside" / "into_chosen");
  fs::create_symlink("../outside/victim.txt", root / "chosen" / "picked");
  scope.allow_folder(chosen);
  const std::string into_chosen = (root / "outside" / "into_chosen").string();
  // The link leads to a chosen file, but a write would replace a name in outside/, so it is
  // refused. The read further down is judged by the file it reaches and passes.
  EXPECT_EQ(fs_write_file(scope, into_chosen, "new").error, "forbidden path: " + into_chosen);
  EXPECT_TRUE(fs::is_symlink(root / "outside" / "into_chosen"));
  EXPECT_EQ(fs_read_file(scope, chosen + "/a.txt").bytes, "alpha");
  // Reading it reaches a chosen file, as a read of a link always has.
  EXPECT_EQ(fs_read_file(scope, into_chosen).bytes, "alpha");

  // A link chosen in the save dialog: the write replaces the link, and leaves its target.
  const std::string picked = chosen + "/picked";
  // A scope of its own, holding just this one file: the folder grant in the fixture's scope cannot
  // be what lets the write through.
  FsScope saved;
  saved.allow_file(picked);
  FsResult written = fs_write_file(saved, picked, "saved");
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_FALSE(fs::is_symlink(root / "chosen" / "picked"));
  // The grant outlives the replacement: picked is now a regular file under the same name, and can
  // be read back.
  EXPECT_EQ(fs_read_file(saved, picked).bytes, "saved");
  std::ifstream victim(root / "outside" / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "old");
}

// A call that blocks (the open of a FIFO waits for a writer) would stall the whole suite: the
// process ends instead.
FsResult in_time(const std::function<FsResult()>& call, const std::string& what) {
  // The call needs a thread of its own, since a blocked open cannot be interrupted from here.
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not answer within 20 s";
    // _Exit does not flush stdio, so the failure text would be lost without this.
    std::fflush(stdout);
    // Returning would not help: the destructor of a future from std::async waits for its task, and
    // that task is stuck. _Exit runs no destructors.
    std::_Exit(1);
  }
  return answer.get();
}

TEST_F(FsGrantTest, SpecialFilesAnswerAtOnce) {
  ASSERT_EQ(::mkfifo((root / "chosen" / "pipe").c_str(), 0600), 0);
  // A link to the FIFO is refused for writing as well, although a link to a regular file would be
  // replaced.
  fs::create_symlink("pipe", root / "chosen" / "pipe.pdf");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = chosen + "/sock";
  // sun_path is a fixed array, and the copy below includes the closing NUL, so the path must be
  // strictly shorter. A long temporary folder fails here rather than overrunning it.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding is what creates the socket file at sock_path.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    bool write;  // never /dev/null: a write that went wrong would replace the system's own
  };
  std::vector<Case> cases = {{chosen + "/pipe", true}, {chosen + "/pipe.pdf", true},
                             {sock_path, true}, {"/dev/null", false}};
  // A device of our own to write to, where this user may make one.
  if (::mknod((root / "chosen" / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0)
    cases.push_back({chosen + "/null", true});
  scope.allow_folder(chosen);
  // Without this grant the answer for /dev/null would be "forbidden path", and its kind would
  // never be tested.
  scope.allow_file("/dev/null");

  for (const Case& c : cases) {
    // lstat looks at the name itself, so a pipe.pdf turned from a link into a regular file would
    // show as a changed mode. stat would follow the link and report the FIFO.
    struct stat before {};
    ASSERT_EQ(::lstat(c.path.c_str(), &before), 0) << c.path;
    const std::string refused = "Not a regular file: " + c.path;
    EXPECT_EQ(in_time([&] { return fs_read_file(scope, c.path); }, "read_file " + c.path).error, refused);
    // A folder listing gives the same text as a read, not a complaint that the path is no folder.
    EXPECT_EQ(in_time([&] { return fs_read_dir(scope, c.path); }, "read_dir " + c.path).error, refused);
    if (c.write) {
      EXPECT_EQ(in_time([&] { return fs_write_file(scope, c.path, "x"); }, "write_file " + c.path).error,
                refused);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after), 0) << c.path;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.path << " was replaced";
  }
  ::close(sock);
  // A regular file next to them still answers.
  EXPECT_EQ(fs_read_file(scope, chosen + "/a.txt").bytes, "alpha");
}

}  // namespace
}  // namespace sealbook::shell
