// Statistics and analytics over a seeded store of 100,000 fit tests (a temporary file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "database/analytics.h"
#include "database/statistics.h"
#include "database/statistics_test_db.h"
#include "database_stats/seed_stats_db.h"

namespace {

constexpr int64_t kSeededRecords = 100'000;

struct SeededStore {
  std::filesystem::path folder;
  sealbook::test_db::DbHandle db{nullptr};

  SeededStore() {
    folder = std::filesystem::temp_directory_path() / ("sealbook-stats-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    db = sealbook::test_db::open_stats_db(sealbook::test_db::Schema::Current,
                                          (folder / "sealbook_database.sqlite").string());
    if (!sealbook::bench::seed_fit_tests(db.get(), kSeededRecords)) std::abort();
  }
  ~SeededStore() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

sqlite3* seeded() {
  static SeededStore store;
  return store.db.get();
}

void BM_Statistics(benchmark::State& state) {
  sqlite3* db = seeded();
  for (auto _ : state) {
    auto stats = sealbook::query_statistics(db);
    if (!stats.ok()) state.SkipWithError(stats.error().message().c_str());
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

void BM_Analytics(benchmark::State& state) {
  sqlite3* db = seeded();
  std::optional<int32_t> days;
  if (state.range(0) >= 0) days = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    auto bundle = sealbook::query_analytics(db, days);
    if (!bundle.ok()) state.SkipWithError(bundle.error().message().c_str());
    benchmark::DoNotOptimize(bundle);
  }
}
// -1: no window.
BENCHMARK(BM_Analytics)->ArgName("days")->Arg(-1)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
