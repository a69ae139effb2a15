// A report file read before is answered as the duplicate it is without being read again, on
// the scan's road and the page's; anything else (other bytes, a record gone or replaced) is
// read as before. A scanned report shows whether it was read: only its OCR tells pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/pdf_import.h"
#include "database/store.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "watcher/watcher.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

struct Reading {
  ProcessResult result;
  uint32_t pages_told = 0;  // OCR steps heard: 0 when the file was not read
};

Reading read(const fs::path& path) {
  Reading reading;
  reading.result = process_file_with_pages(path.string(), [&](uint32_t, uint32_t) { ++reading.pages_told; });
  return reading;
}

std::string scanned_report(const fixtures::TempStore& store, const std::string& name) {
  const std::string path = (store.root() / name).string();
  std::string error;
  if (!fixtures::write_fixture(fixtures::Fixture::Scan, path, &error)) ADD_FAILURE() << error;
  return path;
}

}  // namespace

TEST(KnownFileImport, TheSameBytesAnswerAtOnceAndAnythingElseIsReadAgain) {
  fixtures::TempStore store;
  const fs::path path = scanned_report(store, "scan.pdf");
  const FitTestRecord r = fixtures::sample_record();
  const std::string duplicate = "Duplicate record: " + r.last_name + " " + r.first_name + " on 2024-03-15";

  Reading first = read(path);
  ASSERT_TRUE(first.result.success) << first.result.message;
  EXPECT_GT(first.pages_told, 0u);

  const fs::path changed = store.root() / "changed.pdf";
  struct Step {
    const char* what;
    const fs::path* file;
    std::function<void()> before;
    bool read_again;
    bool stored;  // a new record, else the duplicate
  };
  const Step steps[] = {
      {"the same bytes", &path, [] {}, false, false},
      {"the same bytes under another name", &changed,
       [&] { fs::copy_file(path, store.root() / "copy.pdf"); fs::rename(store.root() / "copy.pdf", changed); },
       false, false},
      {"one more byte", &changed, [&] { std::ofstream(changed, std::ios::binary | std::ios::app) << "\n"; }, true, false},
      {"that changed file again", &changed, [] {}, false, false},
      {"its record replaced by a restore", &path,
       [&] {
         auto records = db_get_all_records();
         ASSERT_TRUE(records.ok());
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(db_restore_records(false, *records, skipped, restored).ok());
       },
       true, false},
      {"its record deleted", &path, [&] { ASSERT_TRUE(db_clear_records().ok()); }, true, true},
      {"read once more", &path, [] {}, false, false},
  };
  for (const auto& step : steps) {
    step.before();
    const fs::path& file = *step.file;
    Reading again = read(file);
    EXPECT_EQ(again.pages_told > 0, step.read_again) << step.what;
    EXPECT_EQ(again.result.path, file.string()) << step.what;
    EXPECT_EQ(again.result.success, step.stored) << step.what << ": " << again.result.message;
    EXPECT_EQ(again.result.is_duplicate, !step.stored) << step.what;
    if (!step.stored) {
      EXPECT_EQ(again.result.message, duplicate) << step.what;
    }
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1) << step.what;
  }
}

// The page's import remembers and answers the same way, in its own words; a file the scan read
// is known to it too. No extraction runs: the chain's fallback lines stay unwritten.
TEST(KnownFileImport, ThePageRoadAnswersFromTheSameMemory) {
  fixtures::TempStore store;
  const std::string path = scanned_report(store, "scan.pdf");
  const FitTestRecord r = fixtures::sample_record();
  const std::string page_duplicate =
      "Duplicate record: " + r.last_name + " (" + r.id_number + ") on 2024-03-15 at " + r.test_time;

  testing::internal::CaptureStderr();
  auto first = process_single_pdf(path);
  const std::string first_lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<PdfImportResult>(first));
  ASSERT_TRUE(std::get<PdfImportResult>(first).success) << std::get<PdfImportResult>(first).message;
  EXPECT_NE(first_lines.find(path), std::string::npos) << "the fallbacks name the file: " << first_lines;

  testing::internal::CaptureStderr();
  auto second = process_single_pdf(path);
  const Reading scan = read(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(std::holds_alternative<PdfImportResult>(second));
  const auto& answer = std::get<PdfImportResult>(second);
  EXPECT_FALSE(answer.success);
  EXPECT_TRUE(answer.is_duplicate);
  EXPECT_FALSE(answer.record_id);
  EXPECT_EQ(answer.message, page_duplicate);
  EXPECT_EQ(scan.pages_told, 0u);
  EXPECT_TRUE(scan.result.is_duplicate);
}
