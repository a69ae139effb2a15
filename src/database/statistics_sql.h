// Strict readers shared by the statistics and analytics queries: a text is only a TEXT value and
// an integer only an INTEGER value (a NULL sum is no integer). Internal to src/database; the
// caller holds the store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.h"
#include "database/sqlite_statement.h"

namespace sealbook::stats_sql {

// nullopt when the column's value is not of exactly that storage class.
std::optional<std::string> column_text(const sqlite::Statement& row, int column);
std::optional<int64_t> column_integer(const sqlite::Statement& row, int column);

// Columns 0 and 1 as (text, integer); nullopt when either cannot be read so.
std::optional<std::pair<std::string, int64_t>> read_name_count(const sqlite::Statement& row);

// The error for a column that holds a value of the wrong storage class.
AppError wrong_column_type(const sqlite::Statement& row, int column);

// Runs a statement that yields one row and reads column 0 as an integer. Every failure
// (prepare, step, no row, not an integer) is reported.
Result<int64_t> query_count(sqlite3* db, std::string_view sql);

// Runs a list statement and hands each element to `each` as it is read. `read_row` turns the
// current row into an element, or nullopt to leave it out. Only a failed prepare is an error; a
// failed step ends the list with what was read.
template <typename ReadRow, typename Each>
Result<void> for_each_row(sqlite3* db, std::string_view sql, ReadRow read_row, Each each) {
  auto statement = sqlite::Statement::prepare(db, sql);
  if (!statement.ok()) return std::move(statement).error();
  for (auto more = statement->step(); more.ok() && *more; more = statement->step()) {
    if (auto row = read_row(*statement)) each(std::move(*row));
  }
  return ok_result();
}

// for_each_row collected into a list.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> query_list(sqlite3* db, std::string_view sql, ReadRow read_row) {
  std::vector<Row> rows;
  auto read = for_each_row(db, sql, read_row, [&](Row&& row) { rows.push_back(std::move(row)); });
  if (!read.ok()) return std::move(read).error();
  return rows;
}

}  // namespace sealbook::stats_sql
