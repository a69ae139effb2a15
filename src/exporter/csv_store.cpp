#include "exporter/csv_store.h"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <thread>

#include "database/sqlite_statement.h"
#include "database/store.h"

namespace sealbook {

namespace {

// A batch is committed after this many rows or this long, whichever comes first: long enough
// to keep the speed of one transaction, short enough that another process waiting to write (a
// second start of the program saving a setting) gets in well within its busy timeout.
constexpr size_t kBatchRows = 1000;
constexpr auto kBatchTime = std::chrono::milliseconds(200);
// A commit waits for the reads of other connections that hold the file (the Dashboard's
// statistics), and a batch's changes stay in memory until it commits, leaving the file to
// readers (the commit protocol, store.h). So while such a read runs the batch goes on instead,
// up to these limits: well within the busy timeout of another process waiting to write, and
// within the memory the store's connection keeps a transaction's changes in.
constexpr size_t kBatchRowsBesideReads = 20000;
constexpr auto kBatchTimeBesideReads = std::chrono::seconds(2);
// After each commit the write lock stays free this long, so that a writer polling for it in
// another process finds it free.
constexpr auto kLockGap = std::chrono::milliseconds(1);

class StoreSink : public CsvRowSink {
 public:
  explicit StoreSink(sqlite3* db) : db_(db) {}
  Result<bool> check_duplicate(const FitTestRecord& record) override {
    return sealbook::check_duplicate(db_, record);
  }
  Result<int64_t> insert_record(const FitTestRecord& record) override {
    // A row of the program's own export may carry the record's sync id.
    return sealbook::insert_record_keeping_sync_id(db_, record);
  }

  // IMMEDIATE (sqlite::Transaction) takes the write lock at once, through the busy timeout; a
  // deferred transaction would fail its first insert at once with "database is locked" while
  // another connection writes, without waiting.
  Result<bool> begin_batch() override {
    batch_.emplace(db_);
    if (auto begun = batch_->begin(); !begun.ok()) {
      batch_.reset();
      return std::move(begun).error();
    }
    started_ = std::chrono::steady_clock::now();
    return true;
  }
  bool batch_is_full(size_t rows_in_batch) override {
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    if (rows_in_batch < kBatchRows && elapsed < kBatchTime) return false;
    if (RecordStore::instance().reads_beside() > 0 && rows_in_batch < kBatchRowsBesideReads &&
        elapsed < kBatchTimeBesideReads) {
      return false;
    }
    return true;
  }
  // A failed commit leaves the batch for rollback_batch, which the importer calls next.
  Result<void> commit_batch() override {
    if (!batch_) return ok_result();
    auto committed = batch_->commit();
    if (committed.ok()) {
      batch_.reset();
      std::this_thread::sleep_for(kLockGap);
    }
    return committed;
  }
  // Ending the transaction rolls back what SQLite has not rolled back already (a full disk, an
  // I/O error).
  void rollback_batch() override { batch_.reset(); }

 private:
  sqlite3* db_;
  std::optional<sqlite::Transaction> batch_;  // the open batch, if any
  std::chrono::steady_clock::time_point started_{};
};

}  // namespace

std::variant<CsvPreview, std::string> preview_csv_file(const std::string& path) {
  auto opened = open_portacount_csv(path);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  return preview_csv_rows(std::get<OpenedCsv>(opened));
}

std::variant<CsvImportResult, std::string> import_csv_file(const std::string& path) {
  auto opened = open_portacount_csv(path);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  auto& csv = std::get<OpenedCsv>(opened);
  auto result = with_store_lock([&](sqlite3* db) -> Result<CsvImportResult> {
    StoreSink sink(db);
    return import_csv_rows(csv, sink);
  });
  if (!result.ok()) return result.error().message();
  return std::move(result).value();
}

}  // namespace sealbook
