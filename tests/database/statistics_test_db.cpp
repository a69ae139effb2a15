/*
 * Builds a fit_tests table in one of two shapes and writes and reads rows in it through the SQLite
 * C API. open_stats_db hands out the owning handle, and its connection then goes to insert_row,
 * exec and scalar_text, which share nothing else. A failed open, prepare or insert ends the
 * process through fail, so callers get no error to check.
 */
#include "database/statistics_test_db.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "database/record.h"
#include "database/schema.h"

namespace sealbook::test_db {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  std::fprintf(stderr, "test database: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               db ? sqlite3_errmsg(db) : "no connection");
  std::abort();
}

// Preparing compiles the probe against the table without running it, so a missing column shows as
// a failed prepare. Finalizing the null statement left by that failure does nothing.
bool has_operator_column(sqlite3* db) {
  sqlite3_stmt* probe = nullptr;
  bool ok = sqlite3_prepare_v2(db, schema::kOperatorProbe.data(), static_cast<int>(schema::kOperatorProbe.size()),
                               &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  return ok;
}

}  // namespace

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the buffer is freed, because fail does not return.
    std::string text = message ? message : "";
    sqlite3_free(message);
    fail(db, sql + ": " + text);
  }
}

DbHandle open_stats_db(Schema schema, const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) fail(raw, "open");
  if (schema == Schema::Current) {
    auto created = create_schema(db.get());
    if (!created.ok()) fail(db.get(), created.error().message());
    return db;
  }
  std::string table(schema::kCreateFitTests);
  const std::string_view operator_line = "            fit_test_operator TEXT,\n";
  // The line must match with its indentation and newline: if find gives npos, erase throws
  // std::out_of_range.
  table.erase(table.find(operator_line), operator_line.size());
  exec(db.get(), table);
  for (auto statement : schema::kSyncMigration) exec(db.get(), std::string(statement));
  return db;
}

int64_t insert_row(sqlite3* db, const std::vector<Cell>& cells) {
  const bool has_operator = has_operator_column(db);
  std::vector<Cell> row;
  for (std::string_view name : kRecordDataFieldNames) {
    if (name == "fit_test_operator" && !has_operator) continue;
    row.emplace_back(std::string(name), std::string());
  }
  for (const auto& cell : cells) {
    bool replaced = false;
    for (auto& existing : row) {
      // Overwriting in place keeps each column once in the INSERT, as SQLite needs one value per
      // name; of two cells with the same name the later wins.
      if (existing.first == cell.first) {
        existing.second = cell.second;
        replaced = true;
      }
    }
    if (!replaced) row.push_back(cell);
  }
  std::string columns;
  std::string marks;
  for (const auto& cell : row) {
    columns += (columns.empty() ? "" : ", ") + cell.first;
    marks += marks.empty() ? "?" : ", ?";
  }
  std::string sql = "INSERT INTO fit_tests (" + columns + ") VALUES (" + marks + ")";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(db, sql);
  for (size_t i = 0; i < row.size(); ++i) {
    // SQLite numbers parameters from 1, so row[0] binds to parameter 1.
    int index = static_cast<int>(i) + 1;
    if (row[i].second) {
      sqlite3_bind_text(statement, index, row[i].second->c_str(), static_cast<int>(row[i].second->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) fail(db, sql);
  return sqlite3_last_insert_rowid(db);
}

std::string scalar_text(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(db, sql);
  std::string out;
  // A query without rows leaves the result empty, just as NULL does.
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return out;
}

}  // namespace sealbook::test_db
