// A throw-away fit_tests database for the statistics and analytics suites: an in-memory (or
// file) SQLite connection set up by the store's own create_schema, and a row writer that fills
// every data column with '' unless told otherwise. Each test gets its own connection, apart from
// the process-wide store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/store.h"

namespace sealbook::test_db {

using sealbook::DbHandle;

enum class Schema {
  Current,          // what create_schema makes
  WithoutOperator,  // an early table that never got fit_test_operator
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
