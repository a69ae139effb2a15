// Statement plumbing shared by the statistics and analytics queries: prepare, step and read
// columns with the strict types those queries use (a text is only a TEXT value, an integer only
// an INTEGER value). Internal to src/database; the caller holds the store lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace sealbook::stats_sql {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The connection's last error as a DbError of kind Sqlite.
DbError last_error(sqlite3* db);

// Prepares one statement. A text that holds no statement is an error too.
Result<StatementHandle> prepare(sqlite3* db, std::string_view sql);

// Column readers: nullopt when the value is not of exactly that storage class.
std::optional<std::string> column_text(sqlite3_stmt* statement, int column);
std::optional<int64_t> column_integer(sqlite3_stmt* statement, int column);

// The error for a column that holds a value of the wrong storage class.
DbError wrong_column_type(sqlite3_stmt* statement, int column);

// Runs a statement that yields one row and reads column 0 as an integer. Every failure
// (prepare, step, no row, not an integer) is reported.
Result<int64_t> query_count(sqlite3* db, std::string_view sql);

// Runs a list statement. `read_row` turns the current row into an element, or nullopt to
// leave it out. Only a failed prepare is an error; a failed step ends the list quietly.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> query_list(sqlite3* db, std::string_view sql, ReadRow read_row) {
  auto statement = prepare(db, sql);
  if (!statement.ok()) return statement.error();
  std::vector<Row> rows;
  while (sqlite3_step(statement->get()) == SQLITE_ROW) {
    std::optional<Row> row = read_row(statement->get());
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace sealbook::stats_sql
