#include "shell/fs_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/fs_service.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

TEST(FsScope, ChosenPathsAndDirectEntriesOnly) {
  FsScope scope;
  scope.allow_folder("/home/u/reports/");
  scope.allow_file("/home/u/out/export.csv");
  struct Case {
    std::string_view path;
    bool allowed;
  };
  const Case cases[] = {
      {"/home/u/reports", true},
      {"/home/u/reports/", true},
      {"/home/u/reports/a.pdf", true},
      {"/home/u/reports/sub", true},
      {"/home/u/reports/sub/a.pdf", false},  // only direct entries
      {"/home/u/reports/../secret", false},  // normalised before the check
      {"/home/u/reports/./a.pdf", true},
      {"/home/u/reports/sub/../a.pdf", true},
      {"/home/u/out/export.csv", true},
      {"/home/u/out/other.csv", false},  // a chosen file gives no folder
      {"/home/u/out", false},
      {"/home/u", false},
      {"reports/a.pdf", false},  // relative paths never
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  EXPECT_EQ(FsScope::forbidden_text("/x"), "forbidden path: /x");
}

TEST(FsScope, RootFolderChosenAllowsItsEntries) {
  FsScope scope;
  scope.allow_folder("/");
  EXPECT_TRUE(scope.allows("/"));
  EXPECT_TRUE(scope.allows("/etc"));
  EXPECT_FALSE(scope.allows("/etc/passwd"));
}

class FsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("sealbook-fs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "chosen" / "sub");
    std::ofstream(root / "chosen" / "a.txt") << "alpha";
    std::ofstream(root / "outside.txt") << "secret";
    fs::create_symlink(root / "outside.txt", root / "chosen" / "link");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  FsScope scope;
};

TEST_F(FsServiceTest, ReadDirListsEntriesWithTheirKinds) {
  scope.allow_folder((root / "chosen").string());
  auto r = fs_read_dir(scope, (root / "chosen").string());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0].dump(),
            R"({"name":"a.txt","isFile":true,"isDirectory":false,"isSymlink":false})");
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
  auto dir = fs_read_file(scope, (root / "chosen" / "sub").string());
  EXPECT_FALSE(dir.ok);
}

}  // namespace
}  // namespace sealbook::shell
