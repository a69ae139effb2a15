// How long commands wait while other threads OCR a long blank scan, as the folder watcher,
// the start-up scan, Scan Now and an import do (`chains` of them at once, default 1). One thread stands for the window's main thread: it sends get_pdf_page_count of another
// file and then get_record_count through the dispatcher, waits for both answers, and sends the
// next pair, until the OCR ends. A command's wait is from the moment the pair was sent to its
// answer. The page's OCR time is the mean gap between the OCR's page reports.
//   bench_commands_beside_ocr [pages] [scan.pdf] [chains] 2>/dev/null   (a line a page)
// Without the file, a scan of `pages` (default 80) blank sheets is written first (there when
// named, so that another build can be timed on the same file).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "engine/page_ocr.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "pdf/temp_dir.h"
#include "util/file.h"
#include "watcher/watcher_state.h"

namespace {

using namespace sealbook;
using Clock = std::chrono::steady_clock;

using BenchApp = test_support::FakeApp;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median = 0, max = 0;
};

Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.max = v.back();
  return s;
}

// Sends the call and answers the future when its reply comes.
std::future<Clock::time_point> send(AppHandle& app, std::string name, Json args) {
  auto done = std::make_shared<std::promise<Clock::time_point>>();
  auto answered = done->get_future();
  dispatch_command({std::move(name), std::move(args),
                    [done](const Answer&) { done->set_value(Clock::now()); }},
                   app);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 80;
  const int chains = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  test::TempDir dir;
  fixtures::TempStore store;
  std::string scan = argc > 2 ? argv[2] : dir.file("blank-scan.pdf");
  if (argc <= 2 || !std::filesystem::exists(scan)) {
    fixtures::FixturePage blank;
    blank.kind = fixtures::FixturePage::Kind::Blank;
    blank.render = fixtures::ReportRender::Scan;
    if (!fixtures::write_pdf(scan, std::vector<fixtures::FixturePage>(pages, blank))) return 1;
  }
  const std::string other = dir.file("two-reports.pdf");
  if (!fixtures::write_fixture(fixtures::Fixture::TwoReports, other)) return 1;
  (void)pdf_reader::ocr_engine_cell().get();
  BenchApp app;

  // Each alone first: the commands' own time.
  std::vector<double> own_count, own_records;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    own_count.push_back(ms(send(app, "get_pdf_page_count", {{"path", other}}).get() - t0));
    t0 = Clock::now();
    own_records.push_back(ms(send(app, "get_record_count", Json::object()).get() - t0));
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Clock::time_point> page_done;
  bool finished = false;
  int running = chains;
  std::vector<std::thread> ocr;
  for (int c = 0; c < chains; ++c) {
    ocr.emplace_back([&, c] {
      const file::InputFile input = file::InputFile::open(scan);
      (void)pdf_reader::extract_pdf_text(scan, input, [&, c](uint32_t done, uint32_t) {
        std::lock_guard lock(mutex);
        if (done > 0 && c == 0) page_done.push_back(Clock::now());
        cv.notify_all();
      });
      std::lock_guard lock(mutex);
      // The measure ends with the first chain: after it, fewer are running.
      if (--running < chains) finished = true;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !page_done.empty() || finished; });
  }

  std::vector<double> count_waits, record_waits;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (finished) break;
    }
    auto t0 = Clock::now();
    auto count = send(app, "get_pdf_page_count", {{"path", other}});
    auto records = send(app, "get_record_count", Json::object());
    count_waits.push_back(ms(count.get() - t0));
    record_waits.push_back(ms(records.get() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : ocr) t.join();

  std::vector<double> page_ms;
  for (size_t i = 1; i < page_done.size(); ++i) page_ms.push_back(ms(page_done[i] - page_done[i - 1]));
  double page_mean = 0;
  for (double d : page_ms) page_mean += d;
  if (!page_ms.empty()) page_mean /= static_cast<double>(page_ms.size());

  Stats own_c = stats(own_count), own_r = stats(own_records);
  Stats c = stats(count_waits), r = stats(record_waits);
  std::printf("pages OCRed: %zu, one page's OCR: %.0f ms (mean)\n", page_done.size(), page_mean);
  std::printf("alone:       get_pdf_page_count %.1f ms, get_record_count %.1f ms (median)\n",
              own_c.median, own_r.median);
  std::printf("beside OCR of %d file(s) at once: %zu rounds\n", chains, count_waits.size());
  std::printf("  get_pdf_page_count  median %.1f ms  max %.1f ms\n", c.median, c.max);
  std::printf("  get_record_count    median %.1f ms  max %.1f ms\n", r.median, r.max);
  return 0;
}
