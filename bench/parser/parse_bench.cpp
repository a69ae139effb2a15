// Parse throughput: reports per second through validation and all 34 field patterns.
#include <benchmark/benchmark.h>

#include "extractor/parser/parser.h"
#include "extractor/report_texts.h"

namespace {

void BM_ParseReport(benchmark::State& state) {
  const std::string& text = sealbook::test::kCanonicalReport;
  for (auto _ : state) {
    auto record = sealbook::parse_report_text(text);
    // Nothing else reads the record, so without this the compiler could drop the work being timed.
    benchmark::DoNotOptimize(record);
  }
  // The raw iteration count goes in; kIsRate divides it by the elapsed time.
  state.counters["reports/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Runs with 1, 2, 4 and 8 threads reading one shared text, rated by wall-clock time so that
// parallel gain shows.
BENCHMARK(BM_ParseReport)->ThreadRange(1, 8)->UseRealTime();

// Times validation alone on the same text; compare it with the one-thread run of BM_ParseReport.
void BM_ValidateReport(benchmark::State& state) {
  const std::string& text = sealbook::test::kCanonicalReport;
  for (auto _ : state) {
    auto result = sealbook::validate_report_text(text);
    benchmark::DoNotOptimize(result);
  }
  state.counters["reports/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateReport);

}  // namespace

BENCHMARK_MAIN();
