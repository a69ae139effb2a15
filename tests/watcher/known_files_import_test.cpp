// A report file read before is answered as the duplicate it is without being read again, on
// the scan's road and the page's; anything else (other bytes, a record gone or replaced) is
// read as before. A scanned report shows whether it was read: only its OCR tells pages.
// A document read whole and refused answers its refusal again without being read; a file
// rewritten between its look-up and its reading is remembered as nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "commands/pdf_import.h"
#include "database/known_files.h"
#include "database/store.h"
#include "engine/pdfium_loader.h"
#include "fixtures/file_bytes.h"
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

namespace {

// One import's answer, whichever road gave it.
struct Answered {
  bool success = false;
  bool is_duplicate = false;
  std::string message;
  std::string lines;  // what it wrote to standard error: nothing when the file was not read
};

struct Road {
  const char* name;
  std::function<Answered(const std::string& path)> import;
};

const Road kScanRoad{
    "the scan", [](const std::string& path) {
      testing::internal::CaptureStderr();
      const ProcessResult r = process_file(path);
      return Answered{r.success, r.is_duplicate, r.message, testing::internal::GetCapturedStderr()};
    }};
const Road kPageRoad{"the page", [](const std::string& path) {
                       testing::internal::CaptureStderr();
                       auto r = process_single_pdf(path);
                       std::string lines = testing::internal::GetCapturedStderr();
                       if (const auto* failure = std::get_if<std::string>(&r))
                         return Answered{false, false, *failure, lines};
                       const auto& done = std::get<PdfImportResult>(r);
                       return Answered{done.success, done.is_duplicate, done.message, lines};
                     }};

std::string write_pages(const fixtures::TempStore& store, const std::string& name,
                        const std::vector<fixtures::FixturePage>& pages) {
  const std::string path = (store.root() / name).string();
  std::string error;
  if (!fixtures::write_pdf(path, pages, &error)) ADD_FAILURE() << error;
  return path;
}

fixtures::FixturePage report_page(const FitTestRecord& record) {
  fixtures::FixturePage page;
  page.record = record;
  return page;
}

fixtures::FixturePage blank_scan() {
  fixtures::FixturePage page;
  page.kind = fixtures::FixturePage::Kind::Blank;
  page.render = fixtures::ReportRender::Scan;
  return page;
}

}  // namespace

// A document that is no report, read whole, answers its refusal at once next time on either
// road, each in its own words, as a fresh reading on that road words it; a failure that may
// pass is read again.
TEST(KnownFileImport, ARefusalOfAWholeReadingAnswersAtOnceInEachRoadsWords) {
  struct Case {
    const char* what;
    std::vector<fixtures::FixturePage> pages;
    bool remembered;
  };
  const Case cases[] = {
      {"a letter with a text layer", {fixtures::letter_page(0)}, true},
      {"a scanned letter", {fixtures::letter_page(1, fixtures::ReportRender::Scan)}, true},
      {"a blank scan", {blank_scan()}, true},
      {"a letter and a blank scan", {fixtures::letter_page(2), blank_scan()}, true},
  };
  for (const auto& c : cases) {
    for (const Road* first : {&kScanRoad, &kPageRoad}) {
      const Road* other = first == &kScanRoad ? &kPageRoad : &kScanRoad;
      const std::string what = std::string(c.what) + ", read first by " + first->name;
      // The other road's own words, from a reading of its own in a store of its own.
      const Answered fresh_other = [&] {
        fixtures::TempStore store;
        return other->import(write_pages(store, "doc.pdf", c.pages));
      }();
      fixtures::TempStore store;
      const std::string path = write_pages(store, "doc.pdf", c.pages);
      const Answered read = first->import(path);
      EXPECT_FALSE(read.success || read.is_duplicate) << what << ": " << read.message;
      EXPECT_NE(read.lines.find(path), std::string::npos) << what << ": not read: " << read.lines;
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), c.remembered ? 1 : 0)
          << what;
      const Answered again = first->import(path);
      const Answered by_other = other->import(path);
      for (const auto& [answer, words] :
           {std::pair{&again, &read}, std::pair{&by_other, &fresh_other}}) {
        EXPECT_EQ(answer->message, words->message) << what;
        EXPECT_FALSE(answer->success || answer->is_duplicate) << what;
        EXPECT_EQ(answer->lines.empty(), c.remembered) << what << ": " << answer->lines;
      }
    }
  }
}

// A failure that may pass is never remembered: the file is read again every time. Without
// PDFium a letter's text layer is still refused, but its OCR never ran.
TEST(KnownFileImport, AFailureThatMayPassIsReadAgain) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> write;
    bool without_pdfium;
  };
  const auto fixture = [](fixtures::Fixture f) {
    return [f](const std::string& path) { return fixtures::write_fixture(f, path); };
  };
  const auto pages = [](std::vector<fixtures::FixturePage> p) {
    return [p](const std::string& path) { return fixtures::write_pdf(path, p); };
  };
  const Case cases[] = {
      {"a text file named .pdf", fixture(fixtures::Fixture::NotPdf), false},
      {"an encrypted report", fixture(fixtures::Fixture::Encrypted), false},
      {"a letter with a text layer, without PDFium", pages({fixtures::letter_page(4)}), true},
      {"a blank scan, without PDFium", pages({blank_scan()}), true},
  };
  for (const auto& c : cases) {
    for (const Road* road : {&kScanRoad, &kPageRoad}) {
      const std::string what = std::string(c.what) + " on " + road->name;
      fixtures::TempStore store;
      const std::string path = (store.root() / "doc.pdf").string();
      ASSERT_TRUE(c.write(path)) << what;
      if (c.without_pdfium) {
        pdf_reader::override_pdfium_search_for_testing(
            pdf_reader::PdfiumSearch{"libpdfium-absent.so", {}});
      }
      const Answered read = road->import(path);
      const Answered again = road->import(path);
      pdf_reader::override_pdfium_search_for_testing(std::nullopt);
      EXPECT_FALSE(read.success || read.is_duplicate) << what << ": " << read.message;
      EXPECT_EQ(again.message, read.message) << what;
      EXPECT_NE(again.lines.find(path), std::string::npos) << what << ": not read";
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), 0) << what;
    }
  }
}

// A file rewritten in place (same inode, as cp over it does) after its bytes were hashed and
// before the engines read it: what was read may be stored, but the first bytes are remembered
// as nothing, so a copy of them is read and stored as itself later.
TEST(KnownFileImport, AFileRewrittenDuringItsImportRemembersNothing) {
  const FitTestRecord first = fixtures::sample_record();
  const FitTestRecord other = fixtures::second_sample_record();
  struct Case {
    const char* what;
    std::vector<fixtures::FixturePage> rewritten_to;
    bool stored;  // what the engines read is a report
  };
  const Case cases[] = {
      {"another report", {report_page(other)}, true},
      {"a letter", {fixtures::letter_page(3)}, false},
  };
  for (const auto& c : cases) {
    for (const Road* road : {&kScanRoad, &kPageRoad}) {
      const std::string what = std::string(c.what) + " on " + road->name;
      fixtures::TempStore store;
      const std::string original = write_pages(store, "first.pdf", {report_page(first)});
      const std::string swapped_in =
          fixtures::file_bytes(write_pages(store, "swap.pdf", c.rewritten_to));
      const std::string path = (store.root() / "watched.pdf").string();
      fs::copy_file(original, path);
      bool rewritten = false;
      set_file_content_hook_for_testing([&] {
        if (rewritten) return;
        rewritten = true;
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, swapped_in.data(), swapped_in.size()),
                  static_cast<ssize_t>(swapped_in.size()));
        ::close(fd);
      });
      const Answered during = road->import(path);
      set_file_content_hook_for_testing({});
      ASSERT_TRUE(rewritten) << what;
      EXPECT_EQ(during.success, c.stored) << what << ": " << during.message;
      EXPECT_NE(during.message.find(c.stored ? other.last_name : "Invalid PDF format"),
                std::string::npos)
          << what << ": " << during.message;
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_files"), 0) << what;
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), 0) << what;

      const Answered later = road->import(original);
      EXPECT_TRUE(later.success) << what << ": " << later.message;
      EXPECT_NE(later.message.find(first.last_name), std::string::npos)
          << what << ": " << later.message;
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), c.stored ? 2 : 1) << what;
    }
  }
}
