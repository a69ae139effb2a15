// A throw-away fit_tests database for the statistics and analytics suites: an in-memory (or
// file) SQLite connection with the store's table, its indexes and the sync columns, and a row
// writer that fills every data column with '' unless told otherwise.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sealbook::test_db {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

enum class Schema {
  Current,          // every column of today's table
  WithoutOperator,  // an early table: no fit_test_operator column
};

// Opens `path` (":memory:" by default) and creates the table. Aborts the test on failure.
DbHandle open_stats_db(Schema schema = Schema::Current, const std::string& path = ":memory:");

// Column name and value; nullopt writes NULL.
using Cell = std::pair<std::string, std::optional<std::string>>;

// Inserts one row: every data column '' except those in `cells` (bookkeeping columns such as
// deleted_at may be set too). Returns the new row id.
int64_t insert_row(sqlite3* db, const std::vector<Cell>& cells);

// Runs a statement without rows. Aborts the test on failure.
void exec(sqlite3* db, const std::string& sql);

// The first column of the first row as text ("" for NULL).
std::string scalar_text(sqlite3* db, const std::string& sql);

}  // namespace sealbook::test_db
