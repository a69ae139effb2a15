// scan_folder_now over generated report folders, through the command table as the page calls it.
// BM_SecondScanOf50KnownScans: 50 scanned (image-only, OCR) reports into a fresh store, then the
//   same folder again; counters first_s, second_s and second_pct (the second as a share of the
//   first). The first scan is also the cost of a scan of new files.
// BM_SecondScanOf20NonReports: 20 documents that are no report (letters with a text layer,
//   scanned letters, blank scans: each reaches OCR) into a fresh store, then the same folder
//   again; the same three counters. Both scans must answer every file with the same refusal.
// BM_NewTextReports200: 200 new text-layer reports into a fresh store each time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../../tests/app/fake_app.h"
#include "app/command_table.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

void make_reports(const fs::path& folder, int count, fixtures::ReportRender render) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const FitTestRecord r = fixtures::cast_record(i);
    if (!fixtures::write_report_pdf((folder / ("r" + std::to_string(i) + ".pdf")).string(), r, render)) {
      std::abort();
    }
  }
}

// Letter n as a text layer, a scan, or (n % 5 == 4) a blank scanned sheet.
void make_non_reports(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    fixtures::FixturePage page = fixtures::letter_page(i);
    if (i % 5 == 3) page.render = fixtures::ReportRender::Scan;
    if (i % 5 == 4) {
      page.kind = fixtures::FixturePage::Kind::Blank;
      page.render = fixtures::ReportRender::Scan;
    }
    if (!fixtures::write_pdf((folder / ("d" + std::to_string(i) + ".pdf")).string(), {page})) {
      std::abort();
    }
  }
}

enum class Expect { New, Known, Refused };

// Seconds taken by one scan; the whole answer is checked, so a scan that skipped work fails.
// `results`, when given, gets the answer.
double timed_scan(const fs::path& folder, size_t files, Expect expect, benchmark::State& state,
                  Json* results = nullptr) {
  test_support::FakeApp app;
  const auto start = std::chrono::steady_clock::now();
  Answer answer = test_support::call_command(
      CommandId::scan_folder_now, Json{{"path", folder.string()}, {"recursive", false}}, app);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!answer.ok() || answer.json().size() != files) {
    state.SkipWithError("the scan failed");
    return seconds;
  }
  for (const auto& result : answer.json()) {
    const bool as_expected = expect == Expect::New ? result["success"] == true
                             : expect == Expect::Known
                                 ? result["is_duplicate"] == true
                                 : result["success"] == false && result["is_duplicate"] == false;
    if (!as_expected) state.SkipWithError("unexpected result");
  }
  if (results != nullptr) *results = answer.json();
  return seconds;
}

void BM_SecondScanOf50KnownScans(benchmark::State& state) {
  constexpr int kFiles = 50;
  fixtures::TempStore reports(/*open_now=*/false);
  const fs::path folder = reports.root() / "scans";
  make_reports(folder, kFiles, fixtures::ReportRender::Scan);
  double first = 0, second = 0;
  for (auto _ : state) {
    fixtures::TempStore store;
    first = timed_scan(folder, kFiles, Expect::New, state);
    second = timed_scan(folder, kFiles, Expect::Known, state);
    state.SetIterationTime(first + second);
  }
  state.counters["first_s"] = first;
  state.counters["second_s"] = second;
  state.counters["second_pct"] = first > 0 ? 100.0 * second / first : 0;
}
BENCHMARK(BM_SecondScanOf50KnownScans)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_SecondScanOf20NonReports(benchmark::State& state) {
  constexpr int kFiles = 20;
  fixtures::TempStore documents(/*open_now=*/false);
  const fs::path folder = documents.root() / "documents";
  make_non_reports(folder, kFiles);
  double first = 0, second = 0;
  for (auto _ : state) {
    fixtures::TempStore store;
    Json first_answer, second_answer;
    first = timed_scan(folder, kFiles, Expect::Refused, state, &first_answer);
    second = timed_scan(folder, kFiles, Expect::Refused, state, &second_answer);
    for (size_t i = 0; i < first_answer.size() && i < second_answer.size(); ++i) {
      if (first_answer[i]["message"] != second_answer[i]["message"]) {
        state.SkipWithError("the second scan answered otherwise");
      }
    }
    state.SetIterationTime(first + second);
  }
  state.counters["first_s"] = first;
  state.counters["second_s"] = second;
  state.counters["second_pct"] = first > 0 ? 100.0 * second / first : 0;
}
BENCHMARK(BM_SecondScanOf20NonReports)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_NewTextReports200(benchmark::State& state) {
  constexpr int kFiles = 200;
  fixtures::TempStore reports(/*open_now=*/false);
  const fs::path folder = reports.root() / "reports";
  make_reports(folder, kFiles, fixtures::ReportRender::TextLayer);
  for (auto _ : state) {
    state.PauseTiming();
    {
      fixtures::TempStore store;
      state.ResumeTiming();
      timed_scan(folder, kFiles, Expect::New, state);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewTextReports200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
