/*
 * Reads SQLite values without type conversion. The column readers give nullopt for another storage
 * class, and query_count turns that into the error that wrong_column_type builds from the same,
 * still current row.
 */
#include "database/statistics_sql.h"

namespace sealbook::stats_sql {

// The type is tested first because sqlite3_column_text would turn a number into text. The copy is
// needed because SQLite's buffer lasts only until the next step.
std::optional<std::string> column_text(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_TEXT) return std::nullopt;
  return std::string(row.column_text(column));
}

std::optional<int64_t> column_integer(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(column);
}

AppError wrong_column_type(const sqlite::Statement& row, int column) {
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  int type = row.column_type(column);
  const char* type_name = (type >= 1 && type <= 5) ? kTypeNames[type] : "Unknown";
  // SQLite gives a null name when memory runs out, and appending null to a string is undefined,
  // hence the fallback.
  const char* name = sqlite3_column_name(row.get(), column);
  return AppError::database(DbError::other("Invalid column type " + std::string(type_name) +
                                           " at index: " + std::to_string(column) +
                                           ", name: " + (name ? name : "")));
}

Result<int64_t> query_count(sqlite3* db, std::string_view sql) {
  auto statement = sqlite::Statement::prepare(db, sql);
  if (!statement.ok()) return std::move(statement).error();
  auto has_row = statement->step();
  if (!has_row.ok()) return std::move(has_row).error();
  if (!*has_row) return AppError::database(DbError::other("Query returned no rows"));
  auto count = column_integer(*statement, 0);
  if (!count) return wrong_column_type(*statement, 0);
  return *count;
}

}  // namespace sealbook::stats_sql
