// The dashboard's statistics asked for every 0.2 s from three threads while the store is written
// in bulk: a 100,000-row CSV import into an empty store, a replacing restore of 100,000 records
// over 100,000, and a Clear of 100,000; and, for the machine's floor, while nothing writes.
// For each: the longest answer (longest_ms), how many took over 1 s (over_1s), how many
// answered (answers) and failed, how many described no one state of the store (mixed: figures
// that disagree with each other or with every state the write passes through), and the
// process's peak resident memory during the write (peak_rss_MiB).
// Then the same on a store of 500,000 records, where one reading takes seconds: a 20,000-row
// CSV import alone, and beside three and six threads that ask for the statistics again as soon
// as they answered, with the import's time (import_ms) and its errors, the longest answer
// against the longest of a few lone reads (lone_ms, longest_per_lone), and the import's time
// against its time alone (import_per_alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/statistics.h"
#include "database/store.h"
#include "database_stats/large_store.h"
#include "database_stats/seed_stats_db.h"
#include "exporter/csv_store.h"
#include "exporter/portacount_csv.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"
#include "peak_memory.h"

using namespace sealbook;

namespace {

constexpr int kRecords = 100'000;
constexpr int kPollers = 3;
constexpr auto kPollEvery = std::chrono::milliseconds(200);

struct PollFigures {
  double longest_ms = 0;
  int64_t answers = 0;
  int64_t over_1s = 0;
  int64_t failures = 0;
  int64_t mixed = 0;
  double peak_rss_mib = 0;
};

// Runs `write` while `poller_count` threads ask for the statistics every `poll_every`. The
// pollers start before the write and stop once it is done; then `one_state` judges each answer.
PollFigures poll_during(const std::function<void()>& write,
                        const std::function<bool(const Statistics&)>& one_state,
                        int poller_count = kPollers,
                        std::chrono::milliseconds poll_every = kPollEvery) {
  std::mutex mutex;
  PollFigures figures;
  std::vector<Statistics> answers;
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> pollers;
  for (int n = 0; n < poller_count; ++n) {
    pollers.emplace_back([&, n] {
      // Spread over the period, so that some call is always near.
      std::this_thread::sleep_for(poll_every * n / poller_count);
      ++started;
      auto next = std::chrono::steady_clock::now();
      while (!done) {
        const auto asked = std::chrono::steady_clock::now();
        auto stats = db_get_statistics();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        {
          std::lock_guard hold(mutex);
          if (!stats.ok()) {
            ++figures.failures;
          } else {
            ++figures.answers;
            figures.longest_ms = std::max(figures.longest_ms, ms);
            if (ms > 1000) ++figures.over_1s;
            answers.push_back(std::move(*stats));
          }
        }
        next += poll_every;
        const auto now = std::chrono::steady_clock::now();
        while (next < now) next += poll_every;  // a late answer skips the calls it missed
        std::this_thread::sleep_until(next);
      }
    });
  }
  while (started < poller_count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bench::reset_peak_rss();
  write();
  figures.peak_rss_mib = bench::peak_rss_mib();
  done = true;
  for (auto& poller : pollers) poller.join();
  for (const auto& answer : answers) {
    if (!one_state(answer)) ++figures.mixed;
  }
  return figures;
}

void report(benchmark::State& state, const PollFigures& figures) {
  state.counters["longest_ms"] = figures.longest_ms;
  state.counters["over_1s"] = static_cast<double>(figures.over_1s);
  state.counters["answers"] = static_cast<double>(figures.answers);
  state.counters["peak_rss_MiB"] = figures.peak_rss_mib;
  state.counters["failures"] = static_cast<double>(figures.failures);
  state.counters["mixed"] = static_cast<double>(figures.mixed);
}

Statistics current_statistics() {
  auto stats = with_store_lock([](sqlite3* db) { return query_statistics(db); });
  if (!stats.ok()) std::abort();
  return *stats;
}

// Every 5th row of fixtures::portacount_row fails and every 3rd belongs to the second company:
// the figures of the first k rows, whichever k, agree with each other only in one state.
bool is_import_prefix(const Statistics& stats) {
  const int64_t k = stats.total_records;
  if (k == 0) return stats == Statistics{};
  if (stats.failed_tests != (k + 4) / 5 || stats.passed_tests != k - (k + 4) / 5) return false;
  int64_t listed = 0;
  for (const auto& [name, count] : stats.top_companies) {
    listed += count;
    if (name == "Smith, Jones & Co" && count != (k + 2) / 3) return false;
  }
  return listed == k && stats.unique_companies == static_cast<int64_t>(stats.top_companies.size());
}

// A backup unlike the seeded store: other companies and another pass rate.
std::vector<FitTestRecord> backup_records() {
  std::vector<FitTestRecord> records;
  records.reserve(kRecords);
  const auto& headers = fixtures::portacount_columns();
  for (int i = 0; i < kRecords; ++i) {
    records.push_back(parse_portacount_row(fixtures::portacount_row(kRecords + i), headers));
    records.back().company = "Restored " + std::to_string(i % 7);
    records.back().overall_pass = i % 4 ? "PASS" : "FAIL";
  }
  return records;
}

void seed(benchmark::State& state) {
  if (auto seeded = bench::seed_store(kRecords); !seeded.ok()) state.SkipWithError(seeded.error().message().c_str());
}

void BM_StatisticsDuringCsvImport(benchmark::State& state) {
  PollFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store;
    const std::string path = (store.root() / "import.csv").string();
    std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(kRecords);
    state.ResumeTiming();
    figures = poll_during(
        [&] {
          auto result = import_csv_file(path);
          auto* answer = std::get_if<CsvImportResult>(&result);
          if (answer == nullptr || answer->imported != static_cast<uint64_t>(kRecords)) {
            state.SkipWithError("the import did not store every row");
          }
        },
        is_import_prefix);
  }
  report(state, figures);
}
BENCHMARK(BM_StatisticsDuringCsvImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A store seeded with 100,000 records, polled during `write`; `one_state` gets the figures of
// the seeded store and an answer.
void poll_over_seeded(benchmark::State& state, const std::function<void()>& write,
                      const std::function<bool(const Statistics&, const Statistics&)>& one_state) {
  PollFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store;
    seed(state);
    const Statistics before = current_statistics();
    state.ResumeTiming();
    figures = poll_during(write, [&](const Statistics& stats) { return one_state(before, stats); });
  }
  report(state, figures);
}

void BM_StatisticsDuringReplacingRestore(benchmark::State& state) {
  const auto records = backup_records();
  Statistics after;
  poll_over_seeded(
      state,
      [&] {
        uint64_t skipped = 0, restored = 0;
        if (!db_restore_records(false, records, skipped, restored).ok()) state.SkipWithError("restore failed");
        after = current_statistics();
      },
      [&](const Statistics& before, const Statistics& stats) { return stats == before || stats == after; });
}
BENCHMARK(BM_StatisticsDuringReplacingRestore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StatisticsDuringClear(benchmark::State& state) {
  poll_over_seeded(
      state,
      [&] {
        if (!db_clear_records().ok()) state.SkipWithError("clear failed");
      },
      [](const Statistics& before, const Statistics& stats) { return stats == before || stats == Statistics{}; });
}
BENCHMARK(BM_StatisticsDuringClear)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor that the machine's load sets: the same calls over 100,000 records for 5 s while
// nothing writes.
void BM_StatisticsWithoutWrites(benchmark::State& state) {
  poll_over_seeded(
      state, [] { std::this_thread::sleep_for(std::chrono::seconds(5)); },
      [](const Statistics& before, const Statistics& stats) { return stats == before; });
}
BENCHMARK(BM_StatisticsWithoutWrites)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- A store of 500,000 records ----

constexpr int kLargeImportRows = 20'000;

// The longest of three lone readings of the large store's statistics, in ms.
double lone_statistics_ms() {
  double longest = 0;
  for (int n = 0; n < 3; ++n) {
    const auto asked = std::chrono::steady_clock::now();
    if (!db_get_statistics().ok()) std::abort();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
  }
  return longest;
}

// The import's time alone, from the run without readers, which comes first; 0 before it.
double large_import_alone_ms = 0;

// A 20,000-row import into a copy of the large store beside state.range(0) readers that ask
// again at once (none: the import alone). import_per_alone and longest_per_lone are the two
// ratios that matter: the import's time against its time alone, the longest read against the
// longest lone read.
void BM_LargeStoreImportBesideReaders(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  PollFigures figures;
  CsvImportResult imported;
  double import_ms = 0, lone_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store(/*open_now=*/false);
    bench::open_large_store_copy(store);
    const std::string path = (store.root() / "import.csv").string();
    std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(kLargeImportRows);
    lone_ms = lone_statistics_ms();
    const Statistics before = current_statistics();
    state.ResumeTiming();
    auto import = [&] {
      const auto started = std::chrono::steady_clock::now();
      auto result = import_csv_file(path);
      import_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (auto* answer = std::get_if<CsvImportResult>(&result)) imported = *answer;
      else state.SkipWithError(std::get<std::string>(result).c_str());
    };
    if (readers == 0) {
      import();
      large_import_alone_ms = import_ms;
    } else {
      figures = poll_during(
          import,
          [&](const Statistics& stats) {
            return stats.total_records >= before.total_records &&
                   stats.total_records <= before.total_records + kLargeImportRows;
          },
          readers, std::chrono::milliseconds(1));
    }
  }
  report(state, figures);
  state.counters["import_ms"] = import_ms;
  state.counters["imported"] = static_cast<double>(imported.imported);
  state.counters["errors"] = static_cast<double>(imported.errors);
  state.counters["lone_ms"] = lone_ms;
  state.counters["longest_per_lone"] = lone_ms > 0 ? figures.longest_ms / lone_ms : 0;
  state.counters["import_per_alone"] = large_import_alone_ms > 0 ? import_ms / large_import_alone_ms : 0;
}
BENCHMARK(BM_LargeStoreImportBesideReaders)->Arg(0)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
