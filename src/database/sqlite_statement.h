// Thin owners for SQLite handles and the error mapping of the record store. Used only inside
// src/database/; every caller holds the store lock (see store.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace sealbook::sqlite {

// The connection's last error as the store's Database error.
AppError last_error(sqlite3* db);

// A prepared statement, finalized when it goes out of scope. Copy deleted.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Bind positions count from 1.
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, int64_t value);

  // Steps once: true with a row, false when done.
  Result<bool> step();
  // Steps a statement that returns no rows to completion.
  Result<void> run();

  // Column readers of the current row (no conversion checks; see row_to_record for those).
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string_view column_text(int col) const;
  // A TEXT value that is valid UTF-8, else the Database error naming the column; no conversion.
  Result<std::string> column_string(int col) const;
  // The first column of the one row, read as an integer (a COUNT(*) query).
  Result<int64_t> single_int64();

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Ready for another run of a statement prepared once: every parameter is bound again before it.
inline void rewind(Statement& stmt) { sqlite3_reset(stmt.get()); }

// Prepares a statement that takes no parameters, steps it once to completion and finalizes it.
Result<void> execute(sqlite3* db, std::string_view sql);

// One transaction (BEGIN IMMEDIATE: the write lock is taken at once, through the busy timeout);
// rolled back unless committed, also when an exception unwinds through it.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    // SQLite may have rolled back already (a full disk, an I/O error).
    if (open_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void> begin() {
    auto r = execute(db_, "BEGIN IMMEDIATE");
    open_ = r.ok();
    return r;
  }
  Result<void> commit() {
    auto r = execute(db_, "COMMIT");
    if (r.ok()) open_ = false;
    return r;
  }
  // Whether the transaction is still open: SQLite ends it by itself after some failures.
  bool is_open() const { return open_ && !sqlite3_get_autocommit(db_); }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Rows changed by the connection's last statement.
inline uint64_t changes(sqlite3* db) {
  return static_cast<uint64_t>(sqlite3_changes64(db));
}

}  // namespace sealbook::sqlite
