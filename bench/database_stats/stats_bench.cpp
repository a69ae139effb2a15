// Dashboard statistics, the analytics bundle and a search page as the commands call them (store operations,
// lock included) over a seeded store of 100,000 fit tests in a temporary data folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "database/analytics.h"
#include "database/statistics.h"
#include "database/store.h"
#include "database_stats/seed_stats_db.h"
#include "fixtures/temp_store.h"

namespace {

constexpr int64_t kSeededRecords = 100'000;

void seed_once() {
  static std::unique_ptr<sealbook::fixtures::TempStore> store = [] {
    auto opened = std::make_unique<sealbook::fixtures::TempStore>();
    auto seeded = sealbook::bench::seed_store(kSeededRecords);
    if (!seeded.ok()) {
      std::fprintf(stderr, "seeding failed: %s\n", seeded.error().message().c_str());
      std::abort();
    }
    return opened;
  }();
}

void BM_Statistics(benchmark::State& state) {
  seed_once();
  for (auto _ : state) {
    auto stats = sealbook::db_get_statistics();
    if (!stats.ok()) state.SkipWithError(stats.error().message().c_str());
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

// Argument -1: no day window.
void BM_Analytics(benchmark::State& state) {
  seed_once();
  std::optional<int32_t> days;
  if (state.range(0) >= 0) days = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    auto bundle = sealbook::db_get_analytics(days);
    if (!bundle.ok()) state.SkipWithError(bundle.error().message().c_str());
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_Analytics)->ArgName("days")->Arg(-1)->Arg(30)->Unit(benchmark::kMillisecond);

// A page of 50 records as the Database page asks for it: no search (arg 0) or a search text
// that matches about one record in 18 (companies 12 and 120-129) (arg 1).
void BM_SearchPage(benchmark::State& state) {
  seed_once();
  std::optional<std::string> search;
  if (state.range(0) == 1) search = "Company 12";
  for (auto _ : state) {
    auto page = sealbook::db_search_records(1, 50, search);
    if (!page.ok()) state.SkipWithError(page.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchPage)->ArgName("search")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
