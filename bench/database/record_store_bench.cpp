// Record JSON write and read, and storing 10,000 distinct records one by one through the
// watched-record operation (duplicate test + insert, each in SQLite's autocommit mode).
#include <benchmark/benchmark.h>

#include "database/record_json.h"
#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;

static void BM_RecordJsonWrite(benchmark::State& state) {
  FitTestRecord r = fixtures::sample_record(42);
  r.id = 42;
  r.created_at = "2024-01-01 10:00:00";
  r.is_synced = 0;
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations measure the writing and not the
    // growth of the buffer.
    out.clear();
    fit_test_record_serialize(r, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_RecordJsonWrite);

static void BM_RecordJsonRead(benchmark::State& state) {
  FitTestRecord r = fixtures::sample_record(42);
  r.id = 42;
  r.created_at = "2024-01-01 10:00:00";
  const std::string text = fit_test_record_to_json(r);
  for (auto _ : state) {
    auto back = parse_fit_test_record(text);
    // A failed read ends the benchmark with an error, so the time of a failing parse is not
    // reported as a result.
    if (!back.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordJsonRead);

static void BM_StoreTenThousandRecords(benchmark::State& state) {
  std::vector<FitTestRecord> records;
  for (int i = 0; i < 10000; ++i) records.push_back(fixtures::sample_record(i));
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner block bounds the store's life: it is made and destroyed with the clock stopped,
      // and each iteration starts on a new store.
      fixtures::TempStore store;
      state.ResumeTiming();
      for (const auto& r : records) {
        auto out = db_store_watched_record(r);
        // A duplicate counts as a failure too, since it would skip the insert that is being
        // measured.
        if (!out.ok() || out->is_duplicate) state.SkipWithError("store failed");
      }
      // The clock stops before the closing brace, where the store's destructor runs.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_StoreTenThousandRecords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
