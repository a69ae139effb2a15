/*
 * Checks the two rules behind a file chooser: the title it shows and the folder it opens in.
 * Titles come from a table of JSON options run through chooser_title, with no state carried
 * between rows. The folder tests need a real tree on disk, because start_folder gives back the
 * last choice only while that folder still exists.
 */
#include "shell/chooser_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

TEST(ChooserTitle, ThePagesTitleElseOneNamedByKindAndFilter) {
  struct Case {
    const char* options;
    ChooserKind kind;
    const char* title;
  };
  // A title counts only when it is a non-empty string, so "" and 7 both fall back to the default
  // for the kind. For Files the filter's name goes into the default: "PDF Files" gives "Open PDF
  // files", while "Images" is used as it stands. A filter without a name gives "Open file", and
  // Save does not use the filter at all.
  const Case cases[] = {
      {R"({"title": "Select Auto-Scan Folder", "directory": true})", ChooserKind::Folder,
       "Select Auto-Scan Folder"},
      {R"({"title": "Select folder for PDF exports"})", ChooserKind::Folder,
       "Select folder for PDF exports"},
      {R"({"directory": true, "multiple": false})", ChooserKind::Folder, "Choose folder"},
      {R"({"multiple": true, "filters": [{"name": "PDF Files", "extensions": ["pdf"]}]})",
       ChooserKind::Files, "Open PDF files"},
      {R"({"filters": [{"name": "CSV Files", "extensions": ["csv"]}]})", ChooserKind::Files,
       "Open CSV files"},
      {R"({"filters": [{"name": "Images", "extensions": ["png"]}]})", ChooserKind::Files,
       "Open Images"},
      {R"({})", ChooserKind::Files, "Open file"},
      {R"({"filters": []})", ChooserKind::Files, "Open file"},
      {R"({"filters": [{"extensions": ["pdf"]}]})", ChooserKind::Files, "Open file"},
      {R"({"title": ""})", ChooserKind::Files, "Open file"},
      {R"({"title": 7})", ChooserKind::Save, "Save file"},
      {R"({"defaultPath": "fit_test_records.csv", "filters": [{"name": "CSV"}]})",
       ChooserKind::Save, "Save file"},
      {R"("not an object")", ChooserKind::Files, "Open file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooser_title(Json::parse(c.options), c.kind), c.title) << c.options;
  }
}

class ChooserMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("sealbook-chooser-" + std::to_string(::getpid()));
    // A run that was cut short may have left a folder under the same process id.
    fs::remove_all(home);
    fs::create_directories(home / "reports" / "2025");
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

TEST_F(ChooserMemoryTest, StartsAtHomeThenWhereTheLastChoiceWas) {
  ChooserMemory memory(home.string());
  EXPECT_EQ(memory.start_folder(), home.string());

  // For Files and Save the folder holding the path is remembered, for Folder the path itself. No
  // a.pdf is ever created, so only the folder has to exist.
  memory.remember((home / "reports" / "a.pdf").string(), ChooserKind::Files);
  EXPECT_EQ(memory.start_folder(), (home / "reports").string());

  memory.remember((home / "reports" / "2025").string(), ChooserKind::Folder);
  EXPECT_EQ(memory.start_folder(), (home / "reports" / "2025").string());

  memory.remember((home / "out.csv").string(), ChooserKind::Save);
  EXPECT_EQ(memory.start_folder(), home.string());

  memory.remember("", ChooserKind::Files);  // nothing chosen changes nothing
  EXPECT_EQ(memory.start_folder(), home.string());
}

TEST_F(ChooserMemoryTest, AFolderThatIsGoneSendsTheNextChooserHome) {
  ChooserMemory memory(home.string());
  memory.remember((home / "reports" / "2025").string(), ChooserKind::Folder);
  fs::remove_all(home / "reports");
  EXPECT_EQ(memory.start_folder(), home.string());
}

}  // namespace
}  // namespace sealbook::shell
