// file::InputFile: what a name is when it is opened, taken from the open descriptor, and a name
// for exactly that file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf/temp_dir.h"
#include "util/file.h"

namespace sealbook::file {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    fs::create_directories(root / "folder");
    std::ofstream(root / "report.pdf") << "%PDF";
    fs::create_symlink("report.pdf", root / "link.pdf");
    ASSERT_EQ(::mkfifo((root / "pipe.pdf").c_str(), 0600), 0);
    fs::create_symlink("pipe.pdf", root / "to_pipe.pdf");
  }
  test::TempDir folder;
  const fs::path root = folder.path();
};

TEST_F(InputFileTest, TheKindComesFromWhatWasOpened) {
  using Kind = InputFile::Kind;
  struct Case {
    std::string path;
    Kind kind;
    int open_error;
  };
  const Case cases[] = {
      {(root / "report.pdf").string(), Kind::Regular, 0},
      {(root / "link.pdf").string(), Kind::Regular, 0},  // a link the caller named is followed
      {(root / "folder").string(), Kind::Folder, 0},
      {(root / "pipe.pdf").string(), Kind::Special, 0},  // answered at once, never read
      {(root / "to_pipe.pdf").string(), Kind::Special, 0},
      {"/dev/zero", Kind::Special, 0},
      {(root / "missing.pdf").string(), Kind::Unopened, ENOENT},
      {(root / "report.pdf").string() + std::string("\0x", 2), Kind::Unopened, EINVAL},
  };
  for (const Case& c : cases) {
    const InputFile input = InputFile::open(c.path);
    EXPECT_EQ(input.kind(), c.kind) << c.path;
    const bool is_open = c.kind == Kind::Regular || c.kind == Kind::Folder;
    EXPECT_EQ(input.fd() >= 0, is_open) << c.path;
    if (is_open) {
      EXPECT_EQ(::fcntl(input.fd(), F_GETFL) & O_NONBLOCK, 0) << c.path;
    }
    if (c.kind == Kind::Unopened) {
      EXPECT_EQ(input.open_error(), c.open_error) << c.path;
    }
  }
  EXPECT_EQ(not_regular_text("/x"), "Not a regular file: /x");
}

TEST_F(InputFileTest, TheDescriptorKeepsTheFileItsNameNoLongerShows) {
  const std::string name = (root / "link.pdf").string();
  const InputFile input = InputFile::open(name);
  ASSERT_TRUE(input.is_regular());
  EXPECT_EQ(real_path_of(input.fd()), fs::canonical(root / "report.pdf").string());

  // The name now shows a FIFO; the descriptor's own name still reaches the report.
  fs::remove(root / "link.pdf");
  fs::rename(root / "pipe.pdf", root / "link.pdf");
  const int reopened =
      ::open(descriptor_path(input.fd()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reopened, 0);
  char bytes[8] = {};
  EXPECT_EQ(::read(reopened, bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes), "%PDF");
  ::close(reopened);

  // A removed file has no path any more.
  fs::remove(root / "report.pdf");
  EXPECT_EQ(real_path_of(input.fd()), "");
  EXPECT_EQ(real_path_of(-1), "");
}

}  // namespace
}  // namespace sealbook::file
