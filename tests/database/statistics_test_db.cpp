#include "database/statistics_test_db.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "database/record.h"

namespace sealbook::test_db {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  std::fprintf(stderr, "test database: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               db ? sqlite3_errmsg(db) : "no connection");
  std::abort();
}

// The table as the store creates it: 48 data columns and created_at, grouped by comment lines.
std::string create_table_sql(Schema schema) {
  struct Group {
    size_t first_column;  // index into kRecordDataFieldNames
    const char* comment;
  };
  static constexpr Group kGroups[] = {
      {0, "-- Personal Information"},      {5, "-- Test Details"},
      {10, "-- Equipment Details"},        {16, "-- Respirator Information"},
      {25, "-- Exercise 1: Normal Breathing 1"}, {28, "-- Exercise 2: Deep Breathing"},
      {31, "-- Exercise 3: Head Side to Side"},  {34, "-- Exercise 4: Head Up and Down"},
      {37, "-- Exercise 5: Talk Out Loud"},      {40, "-- Exercise 6: Bending Over"},
      {43, "-- Exercise 7: Normal Breathing 2"}, {46, "-- Overall Results"},
  };
  const std::string indent(12, ' ');
  std::string sql = "CREATE TABLE IF NOT EXISTS fit_tests (\n" + indent + "id INTEGER PRIMARY KEY AUTOINCREMENT,\n";
  size_t group = 0;
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    std::string_view name = kRecordDataFieldNames[i];
    if (group < std::size(kGroups) && kGroups[group].first_column == i) {
      sql += indent + kGroups[group].comment + "\n";
      ++group;
    }
    if (schema == Schema::WithoutOperator && name == "fit_test_operator") continue;
    sql += indent + std::string(name) + " TEXT,\n";
  }
  sql += indent + "-- System Fields\n" + indent + "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n";
  sql += std::string(8, ' ') + ")";
  return sql;
}

}  // namespace

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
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
  exec(db.get(), create_table_sql(schema));
  for (const char* index : {
           "CREATE INDEX IF NOT EXISTS idx_id_number ON fit_tests(id_number)",
           "CREATE INDEX IF NOT EXISTS idx_test_date ON fit_tests(test_date)",
           "CREATE INDEX IF NOT EXISTS idx_company ON fit_tests(company)",
           "CREATE INDEX IF NOT EXISTS idx_name ON fit_tests(last_name, first_name)",
           "CREATE INDEX IF NOT EXISTS idx_overall_pass ON fit_tests(overall_pass)",
           "CREATE INDEX IF NOT EXISTS idx_exact_duplicate ON fit_tests(\n"
           "            id_number, test_date, test_time, last_name, first_name,\n"
           "            company, location, due_date, respirator, manufacturer,\n"
           "            model, overall_fit_factor, overall_pass\n"
           "        )",
           "ALTER TABLE fit_tests ADD COLUMN sync_id TEXT",
           "ALTER TABLE fit_tests ADD COLUMN updated_at TEXT",
           "ALTER TABLE fit_tests ADD COLUMN deleted_at TEXT",
           "ALTER TABLE fit_tests ADD COLUMN is_synced INTEGER DEFAULT 0",
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_sync_id ON fit_tests(sync_id)",
           "CREATE INDEX IF NOT EXISTS idx_updated_at ON fit_tests(updated_at)",
           "CREATE INDEX IF NOT EXISTS idx_deleted_at ON fit_tests(deleted_at)",
           "CREATE INDEX IF NOT EXISTS idx_is_synced ON fit_tests(is_synced)",
       }) {
    exec(db.get(), index);
  }
  return db;
}

int64_t insert_row(sqlite3* db, const std::vector<Cell>& cells) {
  std::vector<Cell> row;
  bool has_operator = true;
  {
    sqlite3_stmt* probe = nullptr;
    has_operator = sqlite3_prepare_v2(db, "SELECT fit_test_operator FROM fit_tests LIMIT 1", -1, &probe,
                                      nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
  }
  for (std::string_view name : kRecordDataFieldNames) {
    if (name == "fit_test_operator" && !has_operator) continue;
    row.emplace_back(std::string(name), std::string());
  }
  for (const auto& cell : cells) {
    bool replaced = false;
    for (auto& existing : row) {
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
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return out;
}

}  // namespace sealbook::test_db
