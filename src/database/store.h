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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/app_error.h"
#include "database/record.h"
#include "database/sync_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sealbook {

struct CloseDb {
  void operator()(sqlite3* db) const;
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

// The commit protocol: how the store's connection commits beside the program's reads on
// connections of their own (read_beside_store, the analytics readers) and beside other
// processes. The file keeps a rollback journal, so a commit needs it alone. States and moves,
// each naming what makes it:
//
// The store's connection, under the store lock:
//   Idle       -> Writing     sqlite::Transaction::begin (BEGIN IMMEDIATE takes the write lock;
//                             another process's is waited for by wait_for_file, busy timeout)
//   Writing    -> Writing     the changes stay in memory (up to kSpillKib), leaving the file to
//                             readers; the CSV import's batch_is_full keeps its batch open for
//                             1,000 rows or 200 ms, and while reads_beside() > 0 for up to
//                             20,000 rows or 2 s (kBatchRowsBesideReads)
//   Writing    -> Idle        COMMIT, no read holding the file (count_commit counts every
//                             commit as it begins: commits())
//   Writing    -> Committing  COMMIT, or a spill past kSpillKib, finds the file read:
//                             wait_for_file closes the read gate (commit_under_way())
//   Committing -> Committing  wait_for_file, every millisecond, while reads_holding_file() > 0
//                             (up to kLongestWaitForReads), then for the busy timeout
//   Committing -> Idle        statement_ended (the statement's trace) opens the gate; run()'s
//                             guard opens it as the lock goes, should no end be heard
// A read on a connection of its own (read_beside_store; the analytics readers begin at
// "admitted", under the store lock, while the store's connection holds the file):
//   none       -> counted     ReadBeside (reads_beside())
//   counted    -> admitted    pass_read_gate: waits while commit_under_way(), up to
//                             kLongestWaitForReads and the busy timeout
//   admitted   -> holding     begin_reader: BEGIN and a first read; busy, it tries every
//                             millisecond while commits() moves or a commit is under way, and
//                             for `wait` after; counted in reads_holding_file()
//   admitted   -> on store    begin_reader gave nothing: under the lock the store's
//                             connection begins a read (rolling back a journal that a killed
//                             writer left) and the reader tries again beside it, at once;
//                             failing that the work runs on the store's connection
//   holding    -> none        ~FileRead: ROLLBACK, uncounted
//
// (1) A commit waits for the reads that hold the file, and no read begins while it waits, so
//     neither waits for more than one of the other.
// (2) While a read holds the file no connection commits: connections whose reads begin while
//     one is held all see one state of the store.
// (3) The gate and the counters see this process only: other processes meet the busy timeout.
//
// A RecordStore is the process-wide home of the connection: a set-once cell behind one lock
// with a poisoned flag. Any thread may call it.
class RecordStore {
 public:
  static RecordStore& instance();

  // True once init_database has installed the connection.
  bool is_open() const { return connection_.load(std::memory_order_acquire) != nullptr; }

  // Whether an operation was abandoned while holding the lock. Read without taking the lock,
  // for reads that do not run under it.
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Commits the connection has begun. Any thread, without the lock.
  uint64_t commits() const { return commits_.load(std::memory_order_relaxed); }

  // Reads on connections of their own that are counted now. Any thread.
  int reads_beside() const { return reads_beside_.load(std::memory_order_relaxed); }
  // Counts one such read for as long as it lives.
  class ReadBeside {
   public:
    explicit ReadBeside(RecordStore& store) : store_(store) { store_.reads_beside_.fetch_add(1); }
    ~ReadBeside() { store_.reads_beside_.fetch_sub(1); }
    ReadBeside(const ReadBeside&) = delete;
    ReadBeside& operator=(const ReadBeside&) = delete;

   private:
    RecordStore& store_;
  };

  // Waits while a commit of the store's connection is under way, up to kLongestWaitForReads
  // and the busy timeout. Any thread, without the lock.
  void pass_read_gate();
  // Whether a commit of the store's connection is under way. Any thread.
  bool commit_under_way() const { return commit_under_way_.load(std::memory_order_acquire); }
  // Reads on connections of their own that hold the file now. Any thread.
  int reads_holding_file() const { return reads_holding_file_.load(std::memory_order_acquire); }
  void count_read_holding_file(int change) { reads_holding_file_.fetch_add(change, std::memory_order_acq_rel); }

  // Runs fn(sqlite3*) under the lock and returns its Result. Store not open or lock poisoned:
  // the store-unavailable error, fn not run. An exception from fn poisons the store and goes
  // on to the caller.
  template <typename Fn>
  auto run(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite3*>;

  // Installs the connection once. A second call leaves the first in place and fails with the
  // invalid-path error naming `path`.
  Result<void> install(DbHandle db, const std::string& path);

  // The file of the installed connection; nothing while the store is not open.
  std::optional<std::string> path();

  // Tests only: closes the connection and returns the store to its unopened, unpoisoned state.
  // REQUIRES: no other thread uses the store.
  void reset_for_testing();

 private:
  RecordStore() = default;
  static int count_commit(void* store);  // the connection's commit hook
  static int wait_for_file(void* store, int attempts);  // the connection's busy handler
  static int statement_ended(unsigned type, void* store, void*, void*);  // its statement trace
  void open_read_gate();

  // Set once under install_mutex_; read lock-free with acquire ordering.
  std::atomic<sqlite3*> connection_{nullptr};
  std::mutex install_mutex_;
  DbHandle owner_;    // guarded by install_mutex_
  std::string path_;  // guarded by install_mutex_

  std::mutex lock_;
  // Set under lock_; also read without it by is_poisoned().
  std::atomic<bool> poisoned_{false};
  // Counted by the connection's commit hook, under lock_; read without it.
  std::atomic<uint64_t> commits_{0};
  std::atomic<int> reads_beside_{0};

  std::atomic<bool> commit_under_way_{false};
  std::atomic<int> reads_holding_file_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
};

template <typename Fn>
auto RecordStore::run(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite3*> {
  sqlite3* db = connection_.load(std::memory_order_acquire);
  if (db == nullptr) return AppError::store_unavailable();
  std::lock_guard hold(lock_);
  if (poisoned_) return AppError::store_unavailable();
  // A commit that ended without a statement end being heard (none should) opens the gate as the
  // lock goes.
  struct OpenGate {
    RecordStore& store;
    ~OpenGate() {
      if (store.commit_under_way()) store.open_read_gate();
    }
  } open_gate{*this};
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

// How long a statement of the store waits for another connection's lock on the file before it
// fails with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;
// How long a commit of the store's connection waits at most for the program's own reads that
// hold the file (statistics of a large store take seconds); after them, the busy timeout.
inline constexpr std::chrono::milliseconds kLongestWaitForReads{120'000};

// The data folder: $XDG_DATA_HOME/Sealbook, else $HOME/.local/share/Sealbook (created with its
// parents); neither set (or not valid UTF-8, or relative): "." and nothing is created.
// Fails with Io when the folder cannot be created.
Result<std::string> database_folder();

// Opens or creates <folder>/sealbook_database.sqlite, brings the schema up to date and installs
// the connection. Io when the folder cannot be made; Database for everything else (a second
// call: "Invalid path: <path>"). The connection's transactions keep their changes in memory
// until they commit (up to 256 MiB), so readers on other connections find the file locked only
// while a commit is written.
Result<void> init_database();

// The folder holding the open store's file: the place of the files that processes sharing the
// store agree on (the sync's lock). Nothing before init_database.
std::optional<std::string> open_store_folder();

// Creates fit_tests, its indexes and runs both migrations, then tries idx_live_newest (which a
// file from an earlier build lacks): where it cannot be made the store opens without it, with
// one line on standard error. Called by init_database only.
Result<void> create_schema(sqlite3* db);

// A second, read-only connection to the open store's file, for reads that run beside the
// store's own connection while its lock is held (the analytics bundle's statements). It sees
// what is committed, as the store's own connection does between statements. Fails when the
// store is not open or is not a file. Call it without holding the store lock.
Result<DbHandle> open_store_reader();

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
// insert_record, except that the row keeps the sync id the record carries (a re-imported export)
// when no stored row holds it: it stays pending, and its next push updates the server's copy
// instead of adding a second one. Without one, or with one held already: as insert_record.
Result<int64_t> insert_record_keeping_sync_id(sqlite3* db, const FitTestRecord& record);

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

// ---- Search and count (live records only) ----

// One page of a search, newest stored first.
struct RecordsPage {
  std::vector<FitTestRecord> records;
  int64_t total = 0;         // live records matching the search, all pages
  uint32_t page = 0;         // as requested (0 reads as page 1 but is reported as 0)
  uint32_t page_size = 0;    // as requested
  uint32_t total_pages = 0;  // ceil(total / page_size), saturated; 0 for 0/0
};

// A filter applies when `search` trimmed of Unicode White_Space is not empty; its pattern is
// "%<search untrimmed>%" over id_number, last_name, first_name, company, location, respirator,
// manufacturer, model (LIKE; "%" and "_" in the text act as wildcards). Rows that cannot be read
// are left out; a stepping failure ends the page. REQUIRES: the caller holds the store lock.
Result<RecordsPage> search_records(sqlite3* db, uint32_t page, uint32_t page_size,
                                   const std::optional<std::string>& search);
Result<int64_t> count_records(sqlite3* db);

Result<RecordsPage> db_search_records(uint32_t page, uint32_t page_size,
                                      const std::optional<std::string>& search);
// The newest 10,000 live records (page 1 at page size 10000).
Result<std::vector<FitTestRecord>> db_get_all_records_page();
Result<int64_t> db_count_records();

// ---- Lookup and selection ----

// Any row by id, soft-deleted included. NotFound "Record <id> not found" when no row has it.
Result<FitTestRecord> select_record_by_id(sqlite3* db, int64_t id);
// Live records whose ids are listed, newest first (created_at DESC, id DESC); each id once.
// Lists longer than SQLite's parameter limit are read in chunks. A stepping failure fails.
Result<std::vector<FitTestRecord>> select_records_by_ids(sqlite3* db,
                                                         const std::vector<int64_t>& ids);
// Every live record, newest first. A stepping failure fails (it feeds backups and exports).
Result<std::vector<FitTestRecord>> select_all_records(sqlite3* db);

Result<FitTestRecord> db_get_record(int64_t id);
Result<std::vector<FitTestRecord>> db_get_records_by_ids(const std::vector<int64_t>& ids);
// The listed live records, or every live record when `ids` is absent or empty.
Result<std::vector<FitTestRecord>> db_get_export_records(
    const std::optional<std::vector<int64_t>>& ids);
Result<std::vector<FitTestRecord>> db_get_all_records();

// ---- Reading a large selection a chunk at a time ----

// A RecordCursor reads the records of an export in the store's newest-first order (created_at
// DESC, id DESC), a chunk at a time. Opening reads the ids of the selection in that order under
// one hold of the store lock; each chunk of up to 1,000 records (fewer when SQLite's parameter
// limit is lower) is read under a hold of its own, so other store users run between chunks and
// memory holds one chunk, however large the selection. A row deleted after the cursor opened is
// left out when its chunk is read; a row stored after it is not part of the selection. Rows that
// row_to_record rejects are left out. One thread at a time.
class RecordCursor {
 public:
  // The listed live records, each once, or every live record when `ids` is absent or empty:
  // the selection of db_get_export_records.
  static Result<RecordCursor> open_export(const std::optional<std::vector<int64_t>>& ids);
  // The listed live records, each once (none for an empty list): db_get_records_by_ids'.
  static Result<RecordCursor> open_listed(const std::vector<int64_t>& ids);

  // The next record, valid until the next call; nullptr after the last. A store failure
  // (a chunk that cannot be read) is returned, and the cursor stays at that chunk.
  Result<const FitTestRecord*> next();

  // Whether the selection held no live record when the cursor was opened.
  bool is_empty() const { return order_.empty(); }

 private:
  explicit RecordCursor(std::vector<int64_t> order) : order_(std::move(order)) {}
  // The cursor over `order` with its first chunk read. REQUIRES: the caller holds the lock.
  static Result<RecordCursor> start(sqlite3* db, Result<std::vector<int64_t>> order);

  std::vector<int64_t> order_;  // the selection's ids, newest first
  size_t unread_ = 0;           // position in order_ of the first id whose chunk is not read
  std::vector<FitTestRecord> chunk_;
  size_t in_chunk_ = 0;         // position in chunk_ of the record next() gives next
};

// ---- Deletion ----

// Whether the row has a sync_id (the empty text counts). NotFound when no row has the id.
Result<bool> has_sync_id(sqlite3* db, int64_t id);
// A row the server knows (sync_id set) is soft-deleted (deleted_at = updated_at = now,
// is_synced = 0), except that a row whose sync id the server never confirmed (never marked
// synced nor pulled: updated_at NULL and is_synced 0) keeps updated_at NULL, which tells the
// sync to ask the server whether it holds the id; any other row is removed. But a live row
// with no sync id, or one the server never confirmed, that is a copy of a server record the
// book knows and no row holds (UnheldSameRecord) is soft-deleted under that record's sync id,
// confirmed, so its deletion reaches the server. NotFound when no row has the id.
Result<void> remove_record(sqlite3* db, int64_t id);
// remove_record for each id in order; stops at the first failure (earlier ids stay deleted).
// Returns the number of ids, repeats included.
Result<uint64_t> remove_records(sqlite3* db, const std::vector<int64_t>& ids);

Result<void> db_delete_record(int64_t id);
Result<uint64_t> db_delete_records(const std::vector<int64_t>& ids);
// Removes every row outright, soft-deleted ones included, and tells the sync nothing: the
// server's records they held are marked removed here (server_records), so that no pull brings
// them back; returns how many.
Result<uint64_t> db_clear_records();

// ---- Restore ----

// Writes a backup's records as new pending rows: their 48 data fields, and the sync id a record
// carries when no stored row holds it (so the next push updates the server's copy instead of
// adding one); nothing else of theirs. Merge mode skips records whose duplicate key is stored
// (rows inserted by this restore included); replace mode first removes every row, as
// db_clear_records does. Runs as one transaction: on
// failure the table is as before and both counters are 0.
Result<void> db_restore_records(bool merge, const std::vector<FitTestRecord>& records,
                                uint64_t& skipped, uint64_t& restored);
// Restores one record; the first failure ends the restore.
using RestoreVisit = std::function<Result<void>(const FitTestRecord&)>;
// db_restore_records over records handed over one at a time (a backup read as it goes):
// `records` calls `restore` for each, in order, and returns the first failure it met. It runs
// under the store's lock, inside the restore's transaction.
Result<void> db_restore_records(bool merge,
                                const std::function<Result<void>(const RestoreVisit& restore)>& records,
                                uint64_t& skipped, uint64_t& restored);
// For the exit step: a restore under way stops before its next record and rolls back, failing
// with "the program is ending", and a restore that starts later fails so at once. The
// process is ending, so this is never undone. Any thread; it returns without waiting.
void stop_restores_for_exit();

// ---- Settings, session keys, device id ----

// The account fields that a login hands to the store.
struct SessionAccount {
  int64_t id = 0;
  std::string email;
  bool email_verified = false;
};

// REQUIRES for the three queries: the caller holds the store lock.
Result<std::optional<std::string>> read_setting(sqlite3* db, std::string_view key);
Result<void> write_setting(sqlite3* db, std::string_view key, std::string_view value);
Result<std::unordered_map<std::string, std::string>> read_all_settings(sqlite3* db);

Result<std::optional<std::string>> db_get_setting(const std::string& key);
Result<void> db_save_setting(const std::string& key, const std::string& value);
Result<std::unordered_map<std::string, std::string>> db_load_all_settings();
Result<void> db_reset_settings();

// The two tokens are stored protected (AES-256-GCM, "prot1:" + base64); the empty text is
// stored as is. A protection failure writes nothing.
Result<void> db_save_auth_session(const std::string& access_token, const std::string& refresh_token,
                                  const SessionAccount& account);
Result<void> db_save_tokens(const std::string& access_token, const std::string& refresh_token);
Result<void> db_save_user_profile(const std::string& email, bool email_verified);
// Writes the empty text to the five session keys; the device id stays.
Result<void> db_clear_auth_session();
// Absent for a missing row, an empty token, or a protected value that cannot be decrypted
// here (another machine or user). An unmarked value is used as stored.
Result<std::optional<std::string>> db_load_access_token();
Result<std::optional<std::string>> db_load_refresh_token();
Result<std::optional<std::string>> db_load_device_id();
// The stored device id (even the empty text), or a new v4 UUID stored now.
Result<std::string> db_get_or_create_device_id();

// A value, or the display text of the AppError that prevented it (for the server client).
template <typename T>
class [[nodiscard]] TextResult {
 public:
  TextResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static TextResult failure(std::string text) { return TextResult(Failure{std::move(text)}); }
  static TextResult from(Result<T>&& r) {
    if (r.ok()) return TextResult(std::move(r).value());
    return failure(r.error().message());
  }
  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // REQUIRES: !ok().
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  struct Failure {
    std::string text;
  };
  explicit TextResult(Failure f) : state_(std::in_place_index<1>, std::move(f)) {}
  std::variant<T, Failure> state_;
};
using TextStatus = TextResult<std::monostate>;

TextStatus clear_auth_session_text();
TextStatus save_auth_session_text(const std::string& access_token, const std::string& refresh_token,
                                  const SessionAccount& account);
TextResult<std::optional<std::string>> load_access_token_text();
TextResult<std::optional<std::string>> load_refresh_token_text();
TextResult<std::string> get_or_create_device_id_text();
TextResult<std::string> device_id_for_telemetry_text();

// ---- Sync state keys ----

inline constexpr std::string_view kDefaultSyncCursor = "1970-01-01T00:00:00.000Z";
inline constexpr std::string_view kSyncCursorKey = "sync_cursor";
inline constexpr std::string_view kLastSyncTimeKey = "last_sync_time";

Result<std::optional<std::string>> read_sync_state(sqlite3* db, std::string_view key);
Result<void> write_sync_state(sqlite3* db, std::string_view key, std::string_view value);

Result<void> db_save_sync_cursor(const std::string& cursor);
// The stored cursor (even the empty text), or kDefaultSyncCursor while none is stored.
Result<std::string> db_load_sync_cursor();
Result<void> db_save_last_sync_time(const std::string& stamp);
Result<std::optional<std::string>> db_load_last_sync_time();
Result<void> db_save_sync_enabled(bool enabled);
Result<std::optional<std::string>> db_load_sync_enabled();

TextResult<std::string> load_sync_cursor_text();
TextStatus save_sync_cursor_text(const std::string& cursor);
// Stores the current UTC time (time_util clock) as RFC 3339 with "+00:00" under last_sync_time.
TextStatus stamp_last_sync_time_text();

}  // namespace sealbook
