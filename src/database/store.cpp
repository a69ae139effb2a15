// store.cpp opens the database once: finds the data folder, opens the file with the store's
// fixed connection settings, brings the schema up to date and installs the connection.

#include "database/store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "database/schema.h"
#include "database/sqlite_statement.h"
#include "util/diagnostics.h"
#include "util/text.h"

namespace sealbook {

namespace {

// Read-write, create, URI names, no per-connection mutex (the store lock serialises use).
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 32838);

// An environment value usable as a base folder: set, non-empty, UTF-8 and absolute.
std::optional<std::string> base_folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view v(value);
  if (!text::is_valid_utf8(v) || v.front() != '/') return std::nullopt;
  return std::string(v);
}

// The library must serialise its own global state: we open without the connection mutex,
// which is only safe on a thread-safe build.
bool sqlite_is_single_threaded() {
  if (sqlite3_threadsafe() == 0) return true;
  sqlite3_mutex* probe = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
  if (probe == nullptr) return true;
  sqlite3_mutex_free(probe);
  return false;
}

// The busy timeout: a statement that meets another connection's lock tries again for up to
// 5 s. SQLite's own handler waits ever longer between tries (100 ms at the end), so it keeps
// missing the short moments in which a long writer such as the CSV import lets go of the lock
// between its batches; this one looks every millisecond.
int wait_for_lock(void*, int attempts) {
  thread_local std::chrono::steady_clock::time_point waiting_since;
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) waiting_since = now;
  if (now - waiting_since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

// Writing -> Committing, and Committing -> Committing, of the commit protocol (store.h): the
// busy timeout counts from when the last of the program's reads holding the file ended. Busy
// otherwise (another process writes), it is the busy timeout alone.
int RecordStore::wait_for_file(void* store, int attempts) {
  auto* self = static_cast<RecordStore*>(store);
  thread_local std::chrono::steady_clock::time_point waiting_since;
  thread_local std::chrono::steady_clock::time_point first_try;
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) {
    waiting_since = first_try = now;
    sqlite3* db = self->connection_.load(std::memory_order_acquire);
    if (db != nullptr && sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE) {
      std::lock_guard hold(self->gate_mutex_);
      self->commit_under_way_.store(true, std::memory_order_release);
    }
  }
  if (self->commit_under_way() && self->reads_holding_file() > 0 &&
      now - first_try < kLongestWaitForReads) {
    waiting_since = now;
  }
  if (now - waiting_since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

namespace {

// A transaction that outgrows the page cache (2 MB) writes its pages into the file before it
// commits, and from then on holds the file against every reader until it ends: a CSV import's
// batch after its first hundred rows, a restore after its first few. Kept in memory up to this
// many KiB instead, its changes leave the file to the readers until its commit.
constexpr int kSpillKib = 256 * 1024;

// SQLite's memory statistics take one process-wide mutex on every allocation, so connections
// reading side by side (the analytics bundle) wait on each other more than they read. Nothing
// here reads the statistics. It can only be set before SQLite's first use in the process;
// later it stays as it is, which is slower, never wrong.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

Result<DbHandle> open_connection(const std::string& path, int flags = kOpenFlags) {
  configure_sqlite_once();
  if (sqlite_is_single_threaded()) {
    return AppError::database(
        DbError::other("SQLite was compiled or configured for single-threaded use only"));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    if (!db) return AppError::database(DbError::sqlite(rc, sqlite3_errstr(rc)));
    int code = sqlite3_extended_errcode(db.get());
    std::string message = sqlite3_errmsg(db.get());
    if ((code & 0xff) == SQLITE_CANTOPEN) message += ": " + path;
    return AppError::database(DbError::sqlite(code, std::move(message)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_handler(db.get(), &wait_for_lock, nullptr);
  return db;
}

// A probe that prepares tells us the column exists; any failure to prepare counts as missing.
bool column_exists(sqlite3* db, std::string_view probe) {
  return sqlite::Statement::prepare(db, probe).ok();
}

// The live index only speeds reads up, so a file it cannot be made on (read-only, another
// process writing to it, a column it names missing) opens without it and is read as an
// earlier build reads it. It is tried once, without waiting for another process's lock: an
// index is not worth holding up the start; the next start tries again.
void make_live_index(sqlite3* db) {
  sqlite3_busy_handler(db, nullptr, nullptr);
  auto made = sqlite::execute(db, schema::kCreateLiveIndex);
  sqlite3_busy_handler(db, &wait_for_lock, nullptr);
  if (!made.ok()) {
    diagnostics::write_line("Opening the database without the index idx_live_newest: " +
                            made.error().message());
  }
}

}  // namespace

Result<DbHandle> open_store_reader() {
  auto path = RecordStore::instance().path();
  // Only a file can be opened twice: an in-memory or URI store has no second reader.
  if (!path || path->empty() || *path == ":memory:" || path->rfind("file:", 0) == 0) {
    return AppError::store_unavailable();
  }
  return open_connection(*path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

void CloseDb::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

int RecordStore::count_commit(void* store) {
  auto* self = static_cast<RecordStore*>(store);
  self->commits_.fetch_add(1, std::memory_order_relaxed);
  return 0;  // the commit goes ahead
}

// Committing -> Idle: the statement that closed the gate has ended, its commit made or failed.
int RecordStore::statement_ended(unsigned, void* store, void*, void*) {
  auto* self = static_cast<RecordStore*>(store);
  if (self->commit_under_way()) self->open_read_gate();
  return 0;
}

void RecordStore::open_read_gate() {
  {
    std::lock_guard hold(gate_mutex_);
    commit_under_way_.store(false, std::memory_order_release);
  }
  gate_opened_.notify_all();
}

void RecordStore::pass_read_gate() {
  if (!commit_under_way()) return;
  std::unique_lock hold(gate_mutex_);
  gate_opened_.wait_for(hold, kLongestWaitForReads + std::chrono::milliseconds(kBusyTimeoutMs),
                        [this] { return !commit_under_way(); });
}

RecordStore& RecordStore::instance() {
  static RecordStore store;
  return store;
}

Result<void> RecordStore::install(DbHandle db, const std::string& path) {
  std::lock_guard guard(install_mutex_);
  if (owner_) {
    return AppError::database(DbError::invalid_path(text::to_utf8_lossy(path)));
  }
  owner_ = std::move(db);
  path_ = path;
  sqlite3_commit_hook(owner_.get(), &RecordStore::count_commit, this);
  sqlite3_busy_handler(owner_.get(), &RecordStore::wait_for_file, this);
  sqlite3_trace_v2(owner_.get(), SQLITE_TRACE_PROFILE, &RecordStore::statement_ended, this);
  connection_.store(owner_.get(), std::memory_order_release);
  return ok_result();
}

std::optional<std::string> RecordStore::path() {
  std::lock_guard guard(install_mutex_);
  if (!owner_) return std::nullopt;
  return path_;
}

void RecordStore::reset_for_testing() {
  std::lock_guard guard(install_mutex_);
  std::lock_guard hold(lock_);
  connection_.store(nullptr, std::memory_order_release);
  owner_.reset();
  path_.clear();
  poisoned_ = false;
  open_read_gate();
}

void reset_store_for_testing() {
  RecordStore::instance().reset_for_testing();
}

Result<std::string> database_folder() {
  std::optional<std::string> base = base_folder_from_env("XDG_DATA_HOME");
  if (!base) {
    if (auto home = base_folder_from_env("HOME")) base = *home + "/.local/share";
  }
  if (!base) return std::string(".");
  std::filesystem::path folder = std::filesystem::path(*base) / schema::kDataFolderName;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return AppError::io(IoError::from_errno(ec.value()));
  // create_directories succeeds quietly on an existing file of that name: refuse it here so
  // the failure names the folder problem rather than an SQLite open error.
  if (!std::filesystem::is_directory(folder, ec)) return AppError::io(IoError::from_errno(ENOTDIR));
  return folder.string();
}

Result<void> create_schema(sqlite3* db) {
  if (auto r = sqlite::execute(db, schema::kCreateFitTests); !r.ok()) return r;
  for (std::string_view index : schema::kSetupIndexes) {
    if (auto r = sqlite::execute(db, index); !r.ok()) return r;
  }
  if (!column_exists(db, schema::kOperatorProbe)) {
    if (auto r = sqlite::execute(db, schema::kAddOperatorColumn); !r.ok()) return r;
  }
  if (!column_exists(db, schema::kSyncProbe)) {
    for (std::string_view step : schema::kSyncMigration) {
      if (auto r = sqlite::execute(db, step); !r.ok()) return r;
    }
  }
  make_live_index(db);
  return ok_result();
}

Result<void> init_database() {
  auto folder = database_folder();
  if (!folder.ok()) return std::move(folder).error();
  std::string path = (std::filesystem::path(*folder) / schema::kDatabaseFileName).string();

  auto db = open_connection(path);
  if (!db.ok()) return std::move(db).error();
  // Only a build without the pragma refuses it; such a build spills as before.
  (void)sqlite::execute(db->get(), "PRAGMA cache_spill = -" + std::to_string(kSpillKib));
  if (auto r = create_schema(db->get()); !r.ok()) return r;
  if (auto r = sqlite::execute(db->get(), schema::kCreateSettings); !r.ok()) return r;
  if (auto r = sqlite::execute(db->get(), schema::kCreateSyncState); !r.ok()) return r;
  if (auto r = make_server_records(db->get()); !r.ok()) return r;
  for (std::string_view step : schema::kCreateLocalDeletions) {
    if (auto r = sqlite::execute(db->get(), step); !r.ok()) return r;
  }
  if (auto r = sqlite::execute(db->get(), schema::kCreateKnownFiles); !r.ok()) return r;
  if (auto r = sqlite::execute(db->get(), schema::kCreateKnownRefusals); !r.ok()) return r;
  if (!column_exists(db->get(), schema::kEngineVersionProbe)) {
    if (auto r = sqlite::execute(db->get(), schema::kAddEngineVersionColumn); !r.ok()) return r;
  }
  // The connection closes with `db` if the store already holds one.
  return RecordStore::instance().install(std::move(*db), path);
}

std::optional<std::string> open_store_folder() {
  auto path = RecordStore::instance().path();
  if (!path) return std::nullopt;
  return std::filesystem::path(*path).parent_path().string();
}

}  // namespace sealbook
