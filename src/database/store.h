// The record store: the one SQLite connection of the program and every query on it.
// Any thread may call the db_ operations; each takes the store's one lock for its whole run.
// Nothing here makes a network call or holds the lock while waiting for anything outside.
//
// Design notes:
// (1) One connection, opened by init_database and never closed while the program runs.
// (2) Store operations (db_*) test that the store is open, take the lock, refuse a poisoned lock,
//     run, release. Queries on the connection (check_duplicate, insert_record, row_to_record)
//     take a sqlite3* and require the caller to hold the lock (with_store_lock).
// (3) An exception escaping an operation while it holds the lock poisons the store: every later
//     operation fails with the store-unavailable error ("Query is not read-only").
// (4) User texts and ids are always bound parameters, never spliced into statement texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/app_error.h"
#include "database/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sealbook {

struct CloseDb {
  void operator()(sqlite3* db) const;
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

// A RecordStore is the process-wide home of the connection: a set-once cell behind one lock
// with a poisoned flag. Any thread may call it.
class RecordStore {
 public:
  static RecordStore& instance();

  // True once init_database has installed the connection.
  bool is_open() const { return connection_.load(std::memory_order_acquire) != nullptr; }

  // Runs fn(sqlite3*) under the lock and returns its Result. Store not open or lock poisoned:
  // the store-unavailable error, fn not run. An exception from fn poisons the store and goes
  // on to the caller.
  template <typename Fn>
  auto run(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite3*>;

  // Installs the connection once. A second call leaves the first in place and fails with the
  // invalid-path error naming `path`.
  Result<void> install(DbHandle db, const std::string& path);

  // Tests only: closes the connection and returns the store to its unopened, unpoisoned state.
  // REQUIRES: no other thread uses the store.
  void reset_for_testing();

 private:
  RecordStore() = default;

  // Set once under install_mutex_; read lock-free with acquire ordering.
  std::atomic<sqlite3*> connection_{nullptr};
  std::mutex install_mutex_;
  DbHandle owner_;  // guarded by install_mutex_

  std::mutex lock_;
  bool poisoned_ = false;  // guarded by lock_
};

template <typename Fn>
auto RecordStore::run(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite3*> {
  sqlite3* db = connection_.load(std::memory_order_acquire);
  if (db == nullptr) return AppError::store_unavailable();
  std::lock_guard hold(lock_);
  if (poisoned_) return AppError::store_unavailable();
  try {
    return fn(db);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

// Runs fn(sqlite3*) -> Result<T> with the connection under the store's lock, for callers that
// must hold it across many queries (the CSV import: check_duplicate + insert_record per row).
template <typename Fn>
auto with_store_lock(Fn&& fn) {
  return RecordStore::instance().run(std::forward<Fn>(fn));
}

// ---- Opening ----

// The data folder: $XDG_DATA_HOME/Sealbook, else $HOME/.local/share/Sealbook (created with its
// parents); neither set (or not valid UTF-8, or relative): "." and nothing is created.
// Fails with Io when the folder cannot be created.
Result<std::string> database_folder();

// Opens or creates <folder>/sealbook_database.sqlite, brings the schema up to date and installs
// the connection. Io when the folder cannot be made; Database for everything else (a second
// call: "Invalid path: <path>").
Result<void> init_database();

// Creates fit_tests, its indexes and runs both migrations. Called by init_database only.
Result<void> create_schema(sqlite3* db);

// Tests only: closes and forgets the process-wide connection (see RecordStore::reset_for_testing).
void reset_store_for_testing();

// ---- Storing a record ----

// Whether a row (soft-deleted rows included) has the record's id_number, test_date, test_time
// and last_name, compared exactly. REQUIRES: the caller holds the store lock.
Result<bool> check_duplicate(sqlite3* db, const FitTestRecord& record);

// Inserts the record's 48 data fields as a new row and returns its id. Duplicate error
// "Record for <last> (<id>) on <date> at <time> already exists" when check_duplicate finds one.
// REQUIRES: the caller holds the store lock.
Result<int64_t> insert_record(sqlite3* db, const FitTestRecord& record);

// Column positions of the record's fields in a result row, looked up by name once per statement.
class RecordColumns {
 public:
  explicit RecordColumns(sqlite3_stmt* stmt);
  int index_of(size_t field_pos) const { return index_[field_pos]; }  // -1: no such column
 private:
  int index_[kRecordFieldCount];
};

// The current row of a query over fit_tests as a record, read by column name. Fails (Database)
// only through `id` or `created_at`; other unreadable columns read as absent / empty.
Result<FitTestRecord> row_to_record(sqlite3_stmt* row, const RecordColumns& columns);
Result<FitTestRecord> row_to_record(sqlite3_stmt* row);

// The answer of db_store_watched_record: exactly one of record_id set / is_duplicate true.
struct StoreOutcome {
  std::optional<int64_t> record_id;
  bool is_duplicate = false;
};

// The duplicate test and, for a new record, the insert, under one hold of the lock. Used by the
// folder watcher, the folder scan and (mapped to its own result) the report import.
Result<StoreOutcome> db_store_watched_record(const FitTestRecord& record);

}  // namespace sealbook
