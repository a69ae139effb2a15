// CSV import of a 10,000-row export (batched transactions, and one commit per row for comparison),
// of 10 rows against a lock held throughout, export of 100,000 records in memory to CSV and XLSX,
// and the export commands over a store of 100,000 records with the peak memory each call
// reaches (peak_rss_MiB: the process's high-water mark, reset before each call).
// BM_StatisticsDuringImport100k: the dashboard's statistics asked for every 50 ms while a
// 100,000-row CSV import runs; the slowest answer and how many came.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "database/sqlite_statement.h"
#include "database/statistics.h"
#include "database/store.h"
#include "exporter/csv_store.h"
#include "exporter/portacount_csv.h"
#include "exporter/record_export.h"
#include "exporter/report_pdf.h"
#include "fixtures/portacount_csv.h"
#include "../../tests/app/fake_app.h"
#include "fixtures/temp_store.h"
#include "fixtures/vector_feed.h"
#include "peak_memory.h"

using namespace sealbook;

namespace {

// Hands each row to the store's connection without opening a transaction, so SQLite commits each
// insert by itself. That commit per row is the cost BM_ImportCsv10k_CommitPerRow sets against
// import_csv_file.
class PerRowSink : public CsvRowSink {
 public:
  explicit PerRowSink(sqlite3* db) : db_(db) {}
  // The sealbook:: prefix is needed: unqualified, the name would find this member, which hides the
  // two-argument function of the namespace.
  Result<bool> check_duplicate(const FitTestRecord& r) override { return sealbook::check_duplicate(db_, r); }
  Result<int64_t> insert_record(const FitTestRecord& r) override { return sealbook::insert_record(db_, r); }

 private:
  // Borrowed from with_store_lock, so a sink must not outlive the callback that was given the
  // connection.
  sqlite3* db_;
};

std::string write_csv(const fixtures::TempStore& store, int rows) {
  const std::string path = (store.root() / "bench.csv").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before an import opens it.
  std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(rows);
  return path;
}

void BM_ImportCsv10k_Batched(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh store for each iteration: over the last one's rows the import would meet duplicates
    // and not measure inserts.
    fixtures::TempStore store;
    const std::string path = write_csv(store, 10000);
    state.ResumeTiming();
    auto result = import_csv_file(path);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ImportCsv10k_Batched)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportCsv10k_CommitPerRow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store;
    const std::string path = write_csv(store, 10000);
    state.ResumeTiming();
    // Opening the CSV is timed here too, since import_csv_file is also given only a path. It
    // happens before the store's lock is taken.
    auto opened = open_portacount_csv(path);
    auto& csv = std::get<OpenedCsv>(opened);
    // The lock is taken once for all 10,000 rows, so taking and releasing it per row is no part of
    // the figure.
    auto result = with_store_lock([&](sqlite3* db) -> Result<CsvImportResult> {
      PerRowSink sink(db);
      return import_csv_rows(csv, sink);
    });
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ImportCsv10k_CommitPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10 rows while another connection holds the write lock (BEGIN IMMEDIATE, 0) or every lock
// (BEGIN EXCLUSIVE, 1) for the whole import, with the store's real busy time.
void BM_ImportCsv10_LockHeldThroughout(benchmark::State& state) {
  // Either way other writers are kept out. Under a rollback journal IMMEDIATE still lets other
  // connections read, while EXCLUSIVE shuts them out as well; in WAL mode SQLite treats the two
  // alike.
  const char* begin = state.range(0) == 0 ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE";
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store;
    const std::string path = write_csv(store, 10);
    sqlite3* other = nullptr;
    // A connection of its own, opened past the store's functions, so that the import meets a lock
    // held by someone else. It is held before the clock resumes.
    if (sqlite3_open(store.database_path().c_str(), &other) != SQLITE_OK ||
        sqlite3_exec(other, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot hold the lock");
      // sqlite3_open can leave a handle behind even when it fails, so it is closed on this path
      // too. SkipWithError does not leave the loop, hence the break.
      sqlite3_close(other);
      break;
    }
    state.ResumeTiming();
    auto result = import_csv_file(path);
    state.PauseTiming();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    auto* answer = std::get_if<CsvImportResult>(&result);
    // The time stands for ten refused rows only if all ten failed; a row that got in would mean
    // the lock was not in its way.
    if (answer == nullptr || answer->errors != 10) state.SkipWithError("the import did not fail every row");
    // The library stops the clock itself when the loop ends and expects it to be running then.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportCsv10_LockHeldThroughout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The import runs on a second thread while this one asks, until the import sets done. Only
// successful answers count towards the slowest; failures are counted apart.
void BM_StatisticsDuringImport100k(benchmark::State& state) {
  double slowest_ms = 0;
  int64_t answers = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store;
    const std::string path = write_csv(store, 100000);
    state.ResumeTiming();
    std::atomic<bool> done{false};
    // The thread uses path and done by reference, so it must be joined before the loop body ends.
    // Destroying it unjoined would also terminate the process.
    std::thread import([&] {
      auto result = import_csv_file(path);
      benchmark::DoNotOptimize(result);
      done = true;
    });
    while (!done) {
      const auto start = std::chrono::steady_clock::now();
      auto stats = db_get_statistics();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (stats.ok()) {
        ++answers;
        slowest_ms = std::max(slowest_ms, ms);
      } else {
        ++failures;
      }
      // The pause follows the answer, so a slow one stretches the period: after an answer of 30 ms
      // the next call comes about 80 ms after the last.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    import.join();
  }
  state.counters["slowest_stats_ms"] = slowest_ms;
  state.counters["stats_answers"] = static_cast<double>(answers);
  state.counters["stats_failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_StatisticsDuringImport100k)->Unit(benchmark::kMillisecond)->Iterations(1);

// Parses rows 0 to 99,999 of the generator that the CSV fixture also draws on, without touching a
// store.
std::vector<FitTestRecord> hundred_thousand() {
  std::vector<FitTestRecord> records;
  records.reserve(100000);
  const auto& headers = fixtures::portacount_columns();
  for (int i = 0; i < 100000; ++i) records.push_back(parse_portacount_row(fixtures::portacount_row(i), headers));
  return records;
}

void BM_ExportCsv100k(benchmark::State& state) {
  fixtures::TempStore store;
  // Built once before the loop, so that parsing stays out of the time; the store only lends its
  // folder for the output.
  auto records = hundred_thousand();
  for (auto _ : state) {
    auto failure = write_records_csv(records, (store.root() / "out.csv").string());
    if (failure) state.SkipWithError(failure->c_str());
  }
}
BENCHMARK(BM_ExportCsv100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportXlsx100k(benchmark::State& state) {
  fixtures::TempStore store;
  auto records = hundred_thousand();
  for (auto _ : state) {
    auto failure = write_records_xlsx(records, (store.root() / "out.xlsx").string());
    if (failure) state.SkipWithError(failure->c_str());
  }
}
BENCHMARK(BM_ExportXlsx100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportPdfBatch1000(benchmark::State& state) {
  fixtures::TempStore store;
  auto all = hundred_thousand();
  // Copies the first 1,000 records, so the batch is the same on each run.
  std::vector<FitTestRecord> records(all.begin(), all.begin() + 1000);
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = store.root() / "pdfs";
    // Emptied first, so that no iteration writes over the PDFs of the one before.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    state.ResumeTiming();
    auto result = write_report_pdfs(records, folder.string());
    if (result.error) state.SkipWithError(result.error->c_str());
  }
}
BENCHMARK(BM_ExportPdfBatch1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A store of the 100,000 records, made once for the command benchmarks.
const fixtures::TempStore& stored_hundred_thousand() {
  // The first caller fills the store and later ones share it. Call it before the timed loop.
  // with_store_lock is not told which store to use, so a TempStore opened later could change what
  // the commands read; the benchmarks here that use this one are registered after those that open
  // their own.
  static const auto store = [] {
    auto opened = std::make_unique<fixtures::TempStore>();
    // The return type is spelled out because the returns differ: a Result and a bare error.
    auto filled = with_store_lock([](sqlite3* db) -> Result<void> {
      // One transaction for all the rows; without it each insert would be a commit of its own.
      if (auto r = sqlite::execute(db, "BEGIN"); !r.ok()) return r;
      for (const auto& record : hundred_thousand()) {
        // Leaves the transaction open, which does not matter because the caller then aborts the
        // process.
        if (auto id = insert_record(db, record); !id.ok()) return id.error();
      }
      return sqlite::execute(db, "COMMIT");
    });
    if (!filled.ok()) std::abort();
    return opened;
  }();
  return *store;
}

// `prepare` runs before each call, outside the timing.
void run_export_command(benchmark::State& state, CommandId id, const Json& args,
                        const std::function<void()>& prepare = {}) {
  test_support::FakeApp app;
  double peak = 0;
  for (auto _ : state) {
    if (prepare) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    // Reset after prepare, so a peak reached while preparing is not charged to the command. Memory
    // the process still holds does count.
    bench::reset_peak_rss();
    Answer answer = test_support::call_command(id, args, app);
    // Read while the answer is still alive, so its memory is included; the counter keeps the
    // highest peak of the iterations.
    peak = std::max(peak, bench::peak_rss_mib());
    if (!answer.ok()) state.SkipWithError(answer.error_text().c_str());
  }
  state.counters["peak_rss_MiB"] = peak;
}

void BM_ExportCsvCommand100k(benchmark::State& state) {
  const auto& store = stored_hundred_thousand();
  run_export_command(state, CommandId::export_records_csv, {{"path", (store.root() / "cmd.csv").string()}});
}
BENCHMARK(BM_ExportCsvCommand100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportXlsxCommand100k(benchmark::State& state) {
  const auto& store = stored_hundred_thousand();
  run_export_command(state, CommandId::export_records_xlsx, {{"path", (store.root() / "cmd.xlsx").string()}});
}
BENCHMARK(BM_ExportXlsxCommand100k)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000 of the stored records by id; bench_exporter_csv_time runs the batch of 100,000.
void BM_ExportPdfBatchCommand1000(benchmark::State& state) {
  const auto& store = stored_hundred_thousand();
  const auto folder = store.root() / "cmd-pdfs";
  Json ids = Json::array();
  // Counts on the store having numbered its rows from 1, as it was filled from empty.
  for (int64_t id = 1; id <= 1000; ++id) ids.push_back(id);
  run_export_command(state, CommandId::export_records_pdf_batch, {{"recordIds", ids}, {"directory", folder.string()}},
                     [&] {
                       // Runs before the first call as well, which is what creates the folder.
                       std::filesystem::remove_all(folder);
                       std::filesystem::create_directories(folder);
                     });
}
BENCHMARK(BM_ExportPdfBatchCommand1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
