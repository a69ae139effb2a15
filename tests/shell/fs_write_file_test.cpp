// fs_write_file replaces a file only once the new bytes are whole on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/fs_service.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

// Every test has an empty folder of its own, granted as a whole. Tests compare names() with the
// exact list they expect, so a temporary file left behind fails them whatever it is called.
class FsWriteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("sealbook-fs-write-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    scope.allow_folder(folder.string());
  }
  void TearDown() override { fs::remove_all(folder); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make lists comparable.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder;
  FsScope scope;
};

TEST_F(FsWriteFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  const fs::path target = folder / "report.pdf";
  // Writing over these bytes in place without cutting the file would leave a tail of 'o' after the
  // new ones.
  std::ofstream(target, std::ios::binary) << std::string(4096, 'o');  // longer than the new bytes
  ::chmod(target.c_str(), 0640);

  struct Case {
    std::string name;
    std::string bytes;
  };
  // The rows run on the same file in turn, each replacing what the last one left, so the mode has
  // to survive three replacements. The first row's length of 18 counts the literal's own closing
  // NUL: 9 + 1 + 6 + 1 + 1. Its bytes thus hold a NUL in the middle and one at the end.
  const Case cases[] = {
      {"shorter than the old file", std::string("%PDF-1.7\n\0binary\xff", 18)},
      {"empty", ""},
      {"larger than one write", std::string(3 * 1024 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    auto written = fs_write_file(scope, target.string(), c.bytes);
    ASSERT_TRUE(written.ok) << c.name << ": " << written.error;
    EXPECT_EQ(contents(target), c.bytes) << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"report.pdf"}) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name << ": the old file's mode is kept";
  }
}

TEST_F(FsWriteFile, CreatesANewFileWithTheUsualMode) {
  const fs::path target = folder / "new.pdf";
  // The umask belongs to the whole process and differs between machines. With 022 the usual 0666
  // becomes 0644. It is put back before the first ASSERT, which would return early on failure and
  // leave it changed.
  const mode_t mask = ::umask(022);
  auto written = fs_write_file(scope, target.string(), "abc");
  ::umask(mask);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(contents(target), "abc");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"new.pdf"});
}

// The system takes names of up to 255 bytes; the temporary name beside one must fit as well.
TEST_F(FsWriteFile, NamesUpToTheSystemsLimitAreWritten) {
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "\xe6\xb5\x8b";  // U+6D4B, three bytes each
  struct Case {
    std::string what;
    std::string name;
    bool exists;
  };
  // Both names leave almost no room: 85 * 3 = 255 bytes and 250 + 4 = 254. A temporary name made
  // by adding even two characters to either would be too long for the system.
  const Case cases[] = {
      {"a new name of 255 bytes", cjk, false},
      {"an existing name of 254 bytes", std::string(250, 'r') + ".pdf", true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.name.size(), c.exists ? 254u : 255u) << c.what;
    const fs::path target = folder / c.name;
    if (c.exists) std::ofstream(target) << "old";
    auto written = fs_write_file(scope, target.string(), "new bytes");
    ASSERT_TRUE(written.ok) << c.what << ": " << written.error;
    EXPECT_EQ(contents(target), "new bytes") << c.what;
    EXPECT_EQ(names(), std::vector<std::string>{c.name}) << c.what;
    // Without this the next row's names() would list this file as well.
    fs::remove(target);
  }
}

TEST_F(FsWriteFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A folder cannot be replaced by a file: the rename fails after the bytes were written.
  const fs::path target = folder / "busy";
  fs::create_directories(target);
  // The file inside shows that the folder was neither emptied nor swapped for another.
  std::ofstream(target / "inside.txt") << "keep";
  auto written = fs_write_file(scope, target.string(), "new bytes");
  EXPECT_FALSE(written.ok);
  // rfind with position 0 tests for a prefix; the system's own reason after it is left open.
  EXPECT_EQ(written.error.rfind("failed to write file " + target.string() + ": ", 0), 0u) << written.error;
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(contents(target / "inside.txt"), "keep");
  EXPECT_EQ(names(), std::vector<std::string>{"busy"});
}

TEST_F(FsWriteFile, AMissingFolderFailsWithoutCreatingAnything) {
  const fs::path target = folder / "missing" / "out.pdf";
  // The folder's grant reaches direct entries only, and missing/out.pdf is one level deeper.
  // Without a grant of its own it would be refused as forbidden before the missing folder
  // mattered.
  scope.allow_file(target.string());
  auto written = fs_write_file(scope, target.string(), "x");
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.error, "failed to write file " + target.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

// Files the user protected are kept: a read-only file of one's own in a writable folder, and
// a name that is not UTF-8, which no text could give back as it is.
TEST_F(FsWriteFile, ProtectedFilesAndUnkeepableNamesAreRefused) {
  struct Case {
    std::string name;
    std::string file_name;
    std::optional<mode_t> existing_mode;  // a file there before, with this mode
    std::string error;                    // after "<path>"
  };
  // A rename needs write permission on the folder, not on the file it replaces, so the modes 0444
  // and 0400 would not stop it by themselves. In the last two names, \xff can never occur in
  // UTF-8, and \xc3 needs a second byte of its character where a "." follows.
  const Case cases[] = {
      {"read-only for everyone", "kept.txt", 0444, ": Permission denied"},
      {"read-only for its owner", "owner.txt", 0400, ": Permission denied"},
      {"not UTF-8", "bad\xff\xfe.txt", std::nullopt, ""},
      {"a cut-off sequence", "cut\xc3.txt", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = folder / c.file_name;
    if (c.existing_mode) {
      std::ofstream(target, std::ios::binary) << "protected";
      ::chmod(target.c_str(), *c.existing_mode);
    }
    // Taken before the call, so the same list afterwards shows that neither the target nor a
    // temporary file was added.
    const auto before = names();
    auto written = fs_write_file(scope, target.string(), "new bytes");
    EXPECT_FALSE(written.ok);
    if (c.existing_mode) {
      EXPECT_EQ(written.error, "failed to write file " + target.string() + c.error);
      EXPECT_EQ(contents(target), "protected");
      struct stat after {};
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      // The refusal must not have loosened the mode on the way.
      EXPECT_EQ(after.st_mode & 07777, *c.existing_mode);
    } else {
      // This message carries no path, so the row's error text is not used here.
      EXPECT_EQ(written.error, "Invalid path: it is not valid UTF-8");
    }
    EXPECT_EQ(names(), before);
  }
}

}  // namespace
}  // namespace sealbook::shell
