// Strict readers shared by the statistics and analytics queries: a text is only a TEXT value and
// an integer only an INTEGER value (a NULL sum is no integer). Internal to src/database; the
// caller holds the store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "database/sqlite_statement.h"

namespace sealbook::stats_sql {

// nullopt when the column's value is not of exactly that storage class.
std::optional<std::string> column_text(const sqlite::Statement& row, int column);
std::optional<int64_t> column_integer(const sqlite::Statement& row, int column);

// The error for a column that holds a value of the wrong storage class.
AppError wrong_column_type(const sqlite::Statement& row, int column);

// Runs a statement that yields one row and reads column 0 as an integer. Every failure
// (prepare, step, no row, not an integer) is reported.
Result<int64_t> query_count(sqlite3* db, std::string_view sql);

// Runs a list statement. `read_row` turns the current row into an element, or nullopt to leave
// it out. Only a failed prepare is an error; a failed step ends the list with what was read.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> query_list(sqlite3* db, std::string_view sql, ReadRow read_row) {
  auto statement = sqlite::Statement::prepare(db, sql);
  if (!statement.ok()) return std::move(statement).error();
  std::vector<Row> rows;
  for (auto more = statement->step(); more.ok() && *more; more = statement->step()) {
    std::optional<Row> row = read_row(*statement);
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace sealbook::stats_sql
