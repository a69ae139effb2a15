// scan_folder_now over generated report folders, through the command table as the page calls it.
// BM_SecondScanOf50KnownScans: 50 scanned (image-only, OCR) reports into a fresh store, then the
//   same folder again; counters first_s, second_s and second_pct (the second as a share of the
//   first). The first scan is also the cost of a scan of new files.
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

// Seconds taken by one scan; the whole answer is checked, so a scan that skipped work fails.
double timed_scan(const fs::path& folder, size_t files, bool expect_new, benchmark::State& state) {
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
    if (result[expect_new ? "success" : "is_duplicate"] != true) state.SkipWithError("unexpected result");
  }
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
    first = timed_scan(folder, kFiles, true, state);
    second = timed_scan(folder, kFiles, false, state);
    state.SetIterationTime(first + second);
  }
  state.counters["first_s"] = first;
  state.counters["second_s"] = second;
  state.counters["second_pct"] = first > 0 ? 100.0 * second / first : 0;
}
BENCHMARK(BM_SecondScanOf50KnownScans)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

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
      timed_scan(folder, kFiles, true, state);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewTextReports200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
