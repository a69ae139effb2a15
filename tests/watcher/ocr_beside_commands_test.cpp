// A long blank scan OCRed by the watch thread, and commands sent beside it: none of them waits
// for the whole OCR. Each command is checked against the OCR's own progress, never a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "engine/page_ocr.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "pdf/temp_dir.h"
#include "util/file.h"
#include "watcher/watcher.h"

namespace sealbook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough that the commands below are answered many pages before its end.
constexpr int kScanPages = 12;

// What the watch thread's OCR has done so far.
class OcrTracker {
 public:
  void page(uint32_t done, uint32_t count) {
    std::lock_guard lock(mutex_);
    done_ = done;
    count_ = count;
    cv_.notify_all();
  }
  void finished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
  }
  uint32_t done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  bool wait_for_page(uint32_t page) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 300s, [&] { return done_ >= page && count_ > 0; });
  }
  bool wait_until_finished() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 900s, [&] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t done_ = 0;
  uint32_t count_ = 0;
  bool finished_ = false;
};

// One dispatched command's answer and how far the OCR was when it came.
struct Answered {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> encoded;
  uint32_t ocr_pages_done = 0;
};

TEST(OcrBesideCommands, CommandsAnswerWhileTheWatcherOcrsALongScan) {
  test::TempDir dir;
  fixtures::TempStore store;
  fixtures::FixturePage blank;
  blank.kind = fixtures::FixturePage::Kind::Blank;
  blank.render = fixtures::ReportRender::Scan;
  const std::string scan = dir.file("long-scan.pdf");
  ASSERT_TRUE(fixtures::write_pdf(scan, std::vector<fixtures::FixturePage>(kScanPages, blank)));
  const std::string other = dir.file("two-reports.pdf");
  ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::TwoReports, other));
  // Built before the watch, so that the OCR is under way from its first page.
  ASSERT_TRUE(std::holds_alternative<pdf_reader::OcrEngine*>(pdf_reader::ocr_engine_cell().get()));

  // The detached watch thread still uses both after its file's OCR: they live for the process.
  static OcrTracker ocr;
  static test_support::FakeApp app;
  FileProcessor processor = [&](const std::string& path) {
    const file::InputFile input = file::InputFile::open(path);
    auto text = pdf_reader::extract_pdf_text(
        path, input, [&](uint32_t done, uint32_t count) { ocr.page(done, count); });
    ocr.finished();
    return ProcessResult{path, text.ok(), text.ok() ? "" : text.error().message(), {}, false};
  };
  const fs::path watched = dir.file("watched");
  fs::create_directories(watched);
  WatcherState::Fields state;
  ASSERT_FALSE(start_watching(state, app, watched.string(), false, processor));
  fs::rename(scan, watched / "long-scan.pdf");
  ASSERT_TRUE(ocr.wait_for_page(1)) << "the watcher never reached the OCR of the scan";

  struct Case {
    std::string name;
    Json args;
    std::string answer_begins;
  };
  const Case kCases[] = {
      {"get_pdf_page_count", {{"path", other}}, "2"},
      {"get_record_count", Json::object(), "0"},
      {"get_pdf_page_size", {{"path", other}, {"page", 2}}, "{\"width\":"},
      {"render_pdf_page", {{"path", other}, {"page", 1}, {"scale", 0.25}},
       "\"data:image/png;base64,"},
      {"get_pdf_page_count", {{"path", (watched / "long-scan.pdf").string()}},
       std::to_string(kScanPages)},
      {"get_record_count", Json::object(), "0"},
  };
  // All sent in a row from this thread, as the window's main thread sends them: one that held
  // the sender up would hold up every later one too.
  std::vector<Answered> answers(std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Answered& a = answers[i];
    CommandCall call{kCases[i].name, kCases[i].args, [&a](const Answer& answer) {
                       std::lock_guard lock(a.mutex);
                       a.ocr_pages_done = ocr.done();
                       a.encoded = answer.encode();
                       a.cv.notify_all();
                     }};
    ASSERT_TRUE(dispatch_command(std::move(call), app)) << kCases[i].name;
  }
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name + " " + kCases[i].args.dump());
    Answered& a = answers[i];
    std::unique_lock lock(a.mutex);
    ASSERT_TRUE(a.cv.wait_for(lock, 900s, [&] { return a.encoded.has_value(); }));
    EXPECT_EQ(a.encoded->rfind(kCases[i].answer_begins, 0), 0u) << *a.encoded;
    EXPECT_LT(a.ocr_pages_done, static_cast<uint32_t>(kScanPages))
        << "answered only when the OCR was over";
  }

  stop_watching(state);
  // The watch thread ends its file before it sees the stop; the store must outlive it.
  EXPECT_TRUE(ocr.wait_until_finished());
}

}  // namespace
}  // namespace sealbook
