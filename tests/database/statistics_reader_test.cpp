// The dashboard statistics read on a read-only connection of their own: the same answer as the
// store's connection gives, the fall-backs to that connection, and the store's lock left free
// for the record list while the figures are read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "database/statistics.h"
#include "database/statistics_test_db.h"
#include "database/store.h"
#include "exporter/csv_store.h"
#include "fixtures/held_child.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using sealbook::test_db::Cell;
using sealbook::test_db::insert_row;

namespace {

// Long enough for any loaded machine; only reached when something is blocked for good.
constexpr auto kGiveUp = std::chrono::seconds(120);

// One thread stops at the gate until the test opens it; the test waits until it got there.
class Gate {
 public:
  void arrive_and_wait() {
    arrived_.set_value();
    opened_.wait_for(kGiveUp);
  }
  bool wait_for_arrival() { return arrival_.wait_for(kGiveUp) == std::future_status::ready; }
  void open() { open_.set_value(); }

 private:
  std::promise<void> arrived_;
  std::future<void> arrival_ = arrived_.get_future();
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
};

// Removes the read hook at the end of a test, whatever happens in it.
struct HookGuard {
  explicit HookGuard(std::function<void(sqlite3*)> hook) { set_statistics_read_hook_for_testing(std::move(hook)); }
  ~HookGuard() { set_statistics_read_hook_for_testing({}); }
};

void insert_rows(const std::vector<std::vector<Cell>>& rows) {
  auto r = with_store_lock([&](sqlite3* db) -> Result<void> {
    for (const auto& row : rows) insert_row(db, row);
    return ok_result();
  });
  ASSERT_TRUE(r.ok());
}

// Rows of many kinds: pass and other marks, names that differ only in case or are empty,
// empty test dates, soft-deleted rows, and more than five companies.
std::vector<std::vector<Cell>> varied_rows() {
  std::vector<std::vector<Cell>> rows;
  const char* marks[] = {"PASS", "y", "N/A", "", "No", " Y"};
  const char* companies[] = {"Acme", "ACME", "", "Bolt", "Crane", "Dune", "Echo", "Acme"};
  const char* respirators[] = {"3M 6200", "", "Moldex 7000", "3M 6200", "North 7700"};
  const char* dates[] = {"2024-01-05", "", "3/7/2024", "2023-12-31", "pending"};
  for (int n = 0; n < 40; ++n) {
    std::vector<Cell> row = {{"overall_pass", marks[n % 6]},
                             {"company", companies[n % 8]},
                             {"respirator", respirators[n % 5]},
                             {"test_date", dates[n % 5]},
                             {"last_name", "Row" + std::to_string(n)}};
    if (n % 7 == 3) row.push_back({"deleted_at", "2024-02-01 00:00:00"});
    rows.push_back(std::move(row));
  }
  return rows;
}

// What the store's own connection answers, under its lock.
Statistics statistics_on_store_connection() {
  auto stats = with_store_lock([](sqlite3* db) { return query_statistics(db); });
  EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error().message());
  return stats.ok() ? *stats : Statistics{};
}

// Whether db_get_statistics read on a read-only connection; its answer goes to `answer`.
bool read_on_reader(Result<Statistics>& answer) {
  bool read_only = false;
  HookGuard hook([&](sqlite3* db) { read_only = sqlite3_db_readonly(db, "main") == 1; });
  answer = db_get_statistics();
  return read_only;
}

}  // namespace

TEST(StatisticsReader, AnswersWhatTheStoreConnectionAnswers) {
  struct Case {
    const char* name;
    std::vector<std::vector<Cell>> rows;
  };
  const Case cases[] = {
      {"empty", {}},
      {"all soft-deleted", {{{"company", "Acme"}, {"deleted_at", "2024-02-01 00:00:00"}},
                            {{"overall_pass", "PASS"}, {"deleted_at", "2024-02-01 00:00:00"}}}},
      {"one row", {{{"overall_pass", "Y"}, {"company", "Acme"}, {"test_date", "2024-03-01"}}}},
      {"varied", varied_rows()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempStore store;
    insert_rows(c.rows);
    const Statistics expected = statistics_on_store_connection();
    Result<Statistics> answer = AppError::store_unavailable();
    EXPECT_TRUE(read_on_reader(answer));
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(answer->to_json().dump(), expected.to_json().dump());
  }
}

// A store that is no file has no second connection: the figures come from the store's own.
TEST(StatisticsReader, AStoreWithoutAReaderAnswersOnItsOwnConnection) {
  fixtures::TempStore store(/*open_now=*/false);
  ASSERT_TRUE(RecordStore::instance().install(test_db::open_stats_db(), ":memory:").ok());
  insert_rows(varied_rows());
  const Statistics expected = statistics_on_store_connection();
  Result<Statistics> answer = AppError::store_unavailable();
  EXPECT_FALSE(read_on_reader(answer));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, expected);
  EXPECT_TRUE(db_count_records().ok());  // the lock was let go
}

// A process killed inside a transaction leaves its journal and changes already spilled into the
// file: the answer is the store as it was before that transaction, whichever connection reads.
TEST(StatisticsReader, AJournalLeftByAKilledWriterIsRolledBackFirst) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics before = statistics_on_store_connection();
  const std::string path = store.database_path().string();
  const std::string journal = path + "-journal";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixtures::HeldChild writer([&]() -> char {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 'O';
      // A cache of a few pages writes the changes into the file before any commit.
      const std::string change =
          "PRAGMA cache_size = 4; BEGIN; UPDATE fit_tests SET overall_pass = 'Y', company = 'Half ' || id; "
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
          "INSERT INTO fit_tests (last_name, company, overall_pass, test_date) "
          "SELECT 'Spill ' || i, 'Spill', 'PASS', '2030-01-01' FROM n";
      return sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 'T' : 'E';
    });
    ASSERT_EQ(writer.report(), 'T');
    writer.kill();
    ASSERT_TRUE(std::filesystem::exists(journal));

    auto answer = db_get_statistics();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, before);
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

// The figures do not wait for a store operation in progress: they answer while another thread
// holds the store's lock.
TEST(StatisticsReader, AnswersWhileAnotherOperationHoldsTheStoreLock) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics expected = statistics_on_store_connection();

  Gate holding;
  auto holder = std::async(std::launch::async, [&] {
    return with_store_lock([&](sqlite3*) -> Result<void> {
      holding.arrive_and_wait();
      return ok_result();
    });
  });
  ASSERT_TRUE(holding.wait_for_arrival());

  auto statistics = std::async(std::launch::async, [] { return db_get_statistics(); });
  const bool answered = statistics.wait_for(kGiveUp) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the statistics waited for the store's lock";
  holding.open();
  EXPECT_TRUE(holder.get().ok());
  auto answer = statistics.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, expected);
}

// A writer that has the file for a moment (a batch commit of the CSV import, which holds the
// store's lock between its batches) is waited out: the figures come from their own reader, not
// from the store's connection after the whole import.
TEST(StatisticsReader, AShortCommitIsWaitedOutInsteadOfTheStoreLock) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics expected = statistics_on_store_connection();

  Gate holding;
  auto holder = std::async(std::launch::async, [&] {
    return with_store_lock([&](sqlite3*) -> Result<void> {
      holding.arrive_and_wait();
      return ok_result();
    });
  });
  ASSERT_TRUE(holding.wait_for_arrival());

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.database_path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  DbHandle writer(raw);
  ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto statistics = std::async(std::launch::async, [] { return db_get_statistics(); });
  // A commit's moment, well inside the reader's wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(sqlite3_exec(writer.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  const bool answered = statistics.wait_for(kGiveUp) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the statistics waited for the store's lock";
  holding.open();
  EXPECT_TRUE(holder.get().ok());
  auto answer = statistics.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, expected);
}

// While the figures are read, the store's lock is free: the record list answers in the meantime,
// and the read still holds the file, so no other connection commits into the answer.
TEST(StatisticsReader, TheRecordListAnswersWhileTheFiguresAreRead) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics expected = statistics_on_store_connection();

  Gate reading;
  bool read_only = false;
  HookGuard hook([&](sqlite3* db) {
    read_only = sqlite3_db_readonly(db, "main") == 1;
    reading.arrive_and_wait();
  });
  auto statistics = std::async(std::launch::async, [] { return db_get_statistics(); });
  ASSERT_TRUE(reading.wait_for_arrival());

  auto records = std::async(std::launch::async, [] { return db_get_all_records_page(); });
  const bool answered = records.wait_for(kGiveUp) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the record list waited for the statistics";

  // Another process's commit would change the answer: it cannot land while the read is open.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.database_path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    DbHandle other(raw);
    const int rc = sqlite3_exec(other.get(),
                                "BEGIN; INSERT INTO fit_tests (last_name, overall_pass) VALUES ('Late', 'PASS'); "
                                "COMMIT",
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(rc & 0xff, SQLITE_BUSY);
    sqlite3_exec(other.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

  reading.open();
  auto answer = statistics.get();
  EXPECT_TRUE(read_only);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, expected);
  auto list = records.get();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(static_cast<int64_t>(list->size()), expected.total_records);
}

namespace {

// Rows that together outgrow SQLite's page cache (2,000 KiB): a transaction writing them has
// more changed pages than the cache holds, as a batch of the CSV import does.
constexpr int kBatchRows = 800;
const std::string kLongNote(3000, 'n');

void insert_batch(sqlite3* db, int batch) {
  for (int n = 0; n < kBatchRows; ++n) {
    insert_row(db, {{"last_name", "Batch" + std::to_string(batch) + "-" + std::to_string(n)},
                    {"company", "Batch Co"},
                    {"overall_pass", n % 4 == 0 ? "FAIL" : "PASS"},
                    {"note", kLongNote}});
  }
}

// The dirty pages of the transaction open on `db`, in bytes, more than its cache holds.
bool outgrows_the_cache(sqlite3* db) {
  int used = 0, highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used > 2000 * 1024;
}

// Whether `stats` describe the store of `base` with some number of whole batches added.
bool after_whole_batches(const Statistics& stats, const Statistics& base) {
  const int64_t added = stats.total_records - base.total_records;
  if (added < 0 || added % kBatchRows != 0) return false;
  return stats.passed_tests == base.passed_tests + added / 4 * 3 &&
         stats.unique_companies == base.unique_companies + (added > 0 ? 1 : 0);
}

}  // namespace

// A write on the store's connection that outgrows the page cache, held open under the store's
// lock as the CSV import holds a batch: the figures come from the reader, as they were before
// the write, while it is still open; once it commits, they hold it.
TEST(StatisticsReader, AWriteLargerThanThePageCacheLeavesTheFileToTheReader) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics before = statistics_on_store_connection();

  Gate writing;
  auto writer = std::async(std::launch::async, [&] {
    return with_store_lock([&](sqlite3* db) -> Result<void> {
      test_db::exec(db, "BEGIN IMMEDIATE");
      insert_batch(db, 0);
      EXPECT_TRUE(outgrows_the_cache(db));
      writing.arrive_and_wait();
      test_db::exec(db, "COMMIT");
      return ok_result();
    });
  });
  ASSERT_TRUE(writing.wait_for_arrival());

  Result<Statistics> answer = AppError::store_unavailable();
  auto statistics = std::async(std::launch::async, [&] { return read_on_reader(answer); });
  const bool answered = statistics.wait_for(kGiveUp) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the statistics waited for the write to end";
  writing.open();
  ASSERT_TRUE(writer.get().ok());
  EXPECT_TRUE(statistics.get());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, before);

  auto after = db_get_statistics();
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->total_records, before.total_records + kBatchRows);
  EXPECT_TRUE(after_whole_batches(*after, before));
}

// A writer that commits batch after batch under the store's lock, as the CSV import does: the
// figures answer from their own reader before it is done, and describe the store after some
// number of whole batches.
TEST(StatisticsReader, AnswersBetweenTheBatchesOfALongWriter) {
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics base = statistics_on_store_connection();

  // The writer goes on until the statistics have answered; reaching this many batches means
  // they waited for its whole run.
  constexpr int kMostBatches = 20;
  std::atomic<bool> answered{false};
  std::atomic<int> batches{0};
  std::promise<void> first_batch_large;
  auto writer = std::async(std::launch::async, [&] {
    return with_store_lock([&](sqlite3* db) -> Result<void> {
      while (!answered && batches < kMostBatches) {
        test_db::exec(db, "BEGIN IMMEDIATE");
        insert_batch(db, batches);
        if (batches == 0) {
          EXPECT_TRUE(outgrows_the_cache(db));
          first_batch_large.set_value();
        }
        test_db::exec(db, "COMMIT");
        ++batches;
      }
      return ok_result();
    });
  });
  first_batch_large.get_future().wait();

  Result<Statistics> answer = AppError::store_unavailable();
  const bool read_only = read_on_reader(answer);
  answered = true;
  ASSERT_TRUE(writer.get().ok());
  EXPECT_LT(batches, kMostBatches) << "the statistics waited for the writer to end";
  EXPECT_TRUE(read_only);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(after_whole_batches(*answer, base)) << answer->to_json().dump();
}

namespace {

// Polls `condition` until it holds; false when it never does within kGiveUp.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr int kImportedRows = 30;

// A writer of the program, run as a store operation; `rows` is how many live rows it leaves.
struct Writer {
  const char* name;
  std::function<bool(const fixtures::TempStore&)> write;
  std::function<int64_t(int64_t rows_before)> rows_after;
};

std::vector<Writer> writers() {
  return {
      {"a report's record",
       [](const fixtures::TempStore&) { return db_store_watched_record(fixtures::sample_record(1)).ok(); },
       [](int64_t before) { return before + 1; }},
      {"a Clear", [](const fixtures::TempStore&) { return db_clear_records().ok(); }, [](int64_t) { return int64_t{0}; }},
      {"a replacing restore",
       [](const fixtures::TempStore&) {
         uint64_t skipped = 0, restored = 0;
         return db_restore_records(false, {fixtures::sample_record(1), fixtures::sample_record(2)}, skipped, restored).ok();
       },
       [](int64_t) { return int64_t{2}; }},
      {"a CSV import",
       [](const fixtures::TempStore& store) {
         const std::string path = (store.root() / "import.csv").string();
         std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(kImportedRows);
         auto result = import_csv_file(path);
         auto* answer = std::get_if<CsvImportResult>(&result);
         return answer != nullptr && answer->imported == kImportedRows && answer->errors == 0;
       },
       [](int64_t before) { return before + kImportedRows; }},
  };
}

// Runs `writer` while a statistics read holds the file, and asks for the statistics again once
// its commit is under way. `hold_read` decides when the first read lets go of the file.
void write_beside_a_read(const Writer& writer, const std::function<void()>& hold_read) {
  SCOPED_TRACE(writer.name);
  fixtures::TempStore store;
  insert_rows(varied_rows());
  const Statistics before = statistics_on_store_connection();

  Gate reading;
  std::atomic<int> reads{0};
  std::atomic<bool> later_read_met_a_commit{false};
  HookGuard hook([&](sqlite3*) {
    if (reads++ == 0) {
      reading.arrive_and_wait();
    } else if (RecordStore::instance().commit_under_way()) {
      later_read_met_a_commit = true;
    }
  });
  auto first = std::async(std::launch::async, [] { return db_get_statistics(); });
  ASSERT_TRUE(reading.wait_for_arrival());

  auto write = std::async(std::launch::async, [&] { return writer.write(store); });
  const bool committing = eventually([] { return RecordStore::instance().commit_under_way(); });
  EXPECT_TRUE(committing) << "the write never came to its commit";
  auto later = std::async(std::launch::async, [] { return db_get_statistics(); });
  hold_read();
  reading.open();

  EXPECT_TRUE(write.get()) << "the write failed beside the read";
  auto first_answer = first.get();
  ASSERT_TRUE(first_answer.ok()) << first_answer.error().message();
  EXPECT_EQ(*first_answer, before);
  auto later_answer = later.get();
  ASSERT_TRUE(later_answer.ok()) << later_answer.error().message();
  EXPECT_EQ(later_answer->total_records, writer.rows_after(before.total_records));
  EXPECT_FALSE(later_read_met_a_commit) << "a read began while the commit was under way";
  EXPECT_FALSE(RecordStore::instance().commit_under_way());
}

}  // namespace

// Each writer of the program whose commit meets a statistics read holding the file waits for
// that read and succeeds; a read asked for while the commit is under way waits for it and
// sees the write.
TEST(StatisticsReader, ACommitWaitsForTheReadInFlightAndNewReadsWaitForTheCommit) {
  for (const auto& writer : writers()) write_beside_a_read(writer, [] {});
}

// A read longer than the busy timeout does not fail the commit that waits for it: the CSV
// import stores every row. (The read is held until the commit has waited that long.)
TEST(StatisticsReader, ACommitOutwaitsAReadLongerThanTheBusyTimeout) {
  const Writer import = writers().back();
  write_beside_a_read(import, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyTimeoutMs + 1000));
  });
}
