/*
 * Checks that window state saved under a window's name comes back from the JSON file, that
 * unusable content loads as nothing, and that saving one window keeps the others. The fixture
 * gives each test a path in a temporary folder, removed before and after it.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("sealbook-ws-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Neither folder exists yet, so a save without write() first succeeds only if
    // save_window_state creates the missing parents.
    file = (dir / "sub" / ".window-state.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // load reads it.
    std::ofstream(file) << text;
  }
  fs::path dir;
  std::string file;
};

TEST_F(WindowStateTest, SavedStateComesBack) {
  WindowState s;
  s.width = 1000;
  s.height = 700;
  s.x = 12;
  s.y = 34;
  ASSERT_TRUE(save_window_state(file, "main", s));
  auto got = load_window_state(file, "main", 800, 600);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 1000);
  EXPECT_EQ(got->height, 700);
  EXPECT_EQ(got->x, 12);
  EXPECT_EQ(got->y, 34);
  EXPECT_FALSE(got->maximized);
  EXPECT_FALSE(load_window_state(file, "other", 800, 600));
}

TEST_F(WindowStateTest, UnusableFilesGiveTheConfiguredSize) {
  const char* texts[] = {
      "not json",
      "[]",
      R"({"main": 5})",
      R"({"main": {"width": 500, "height": 700}})",       // below the minimum
      R"({"main": {"width": "1000", "height": 700}})",    // wrong type
      R"({"main": {"width": 99999999, "height": 700}})",  // absurd
  };
  for (const char* t : texts) {
    write(t);
    EXPECT_FALSE(load_window_state(file, "main", 800, 600)) << t;
  }
  // The loop left its last text behind; removing it tests a missing file.
  fs::remove(file);
  EXPECT_FALSE(load_window_state(file, "main", 800, 600));
}

TEST_F(WindowStateTest, SavingKeepsOtherWindows) {
  write(R"({"other": {"width": 900, "height": 650}})");
  WindowState s;
  s.width = 1200;
  s.height = 800;
  ASSERT_TRUE(save_window_state(file, "main", s));
  EXPECT_TRUE(load_window_state(file, "other", 800, 600));
  auto main = load_window_state(file, "main", 800, 600);
  ASSERT_TRUE(main);
  // No position was set before saving, so x must not come back as a value.
  EXPECT_FALSE(main->x);
}

}  // namespace
}  // namespace sealbook::shell
