// Dashboard statistics, the analytics bundle and a search page as the commands call them (store operations,
// lock included) over a seeded store of 100,000 fit tests in a temporary data folder; and the
// get_analytics and get_all_records commands whole, answer text included, with the peak memory
// each call reaches (peak_rss_MiB: the process's high-water mark, reset before each call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "database/analytics.h"
#include "database/statistics.h"
#include "database/store.h"
#include "../../tests/app/fake_app.h"
#include "database_stats/seed_stats_db.h"
#include "fixtures/temp_store.h"
#include "peak_memory.h"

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

// The Database page's two first calls at once, as the page makes them: the statistics on one
// thread and the record list on another; the time until both have answered.
void BM_StatisticsBesideAllRecords(benchmark::State& state) {
  seed_once();
  double list_ms = 0;
  for (auto _ : state) {
    auto stats = std::async(std::launch::async, [] { return sealbook::db_get_statistics(); });
    const auto asked = std::chrono::steady_clock::now();
    auto records = sealbook::db_get_all_records_page();
    list_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    auto figures = stats.get();
    if (!records.ok() || !figures.ok()) state.SkipWithError("a store operation failed");
    benchmark::DoNotOptimize(records);
    benchmark::DoNotOptimize(figures);
  }
  // How long the record list took to answer, on average.
  state.counters["list_ms"] = list_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StatisticsBesideAllRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One command through the command table, its answer encoded as the page receives it.
void run_command(benchmark::State& state, sealbook::CommandId id, const sealbook::Json& args) {
  seed_once();
  sealbook::test_support::FakeApp app;
  double peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    sealbook::bench::reset_peak_rss();
    std::string text = sealbook::test_support::call_command(id, args, app).encode();
    peak = std::max(peak, sealbook::bench::peak_rss_mib());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["peak_rss_MiB"] = peak;
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

// Argument -1: no day window.
void BM_GetAnalyticsCommand(benchmark::State& state) {
  sealbook::Json args = sealbook::Json::object();
  if (state.range(0) >= 0) args["days"] = state.range(0);
  run_command(state, sealbook::CommandId::get_analytics, args);
}
BENCHMARK(BM_GetAnalyticsCommand)->ArgName("days")->Arg(-1)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_GetAllRecordsCommand(benchmark::State& state) {
  run_command(state, sealbook::CommandId::get_all_records, sealbook::Json::object());
}
BENCHMARK(BM_GetAllRecordsCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
