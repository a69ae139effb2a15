#include "database/statistics_sql.h"

namespace sealbook::stats_sql {

DbError last_error(sqlite3* db) {
  return DbError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Result<StatementHandle> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  StatementHandle statement(raw);
  if (rc != SQLITE_OK) return AppError::database(last_error(db));
  if (!statement) return AppError::database(DbError::other("Statement text holds no statement"));
  return statement;
}

std::optional<std::string> column_text(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  int size = sqlite3_column_bytes(statement, column);
  if (bytes == nullptr) return std::string();
  return std::string(bytes, static_cast<size_t>(size));
}

std::optional<int64_t> column_integer(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<int64_t>(sqlite3_column_int64(statement, column));
}

DbError wrong_column_type(sqlite3_stmt* statement, int column) {
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  int type = sqlite3_column_type(statement, column);
  const char* type_name = (type >= 1 && type <= 5) ? kTypeNames[type] : "Unknown";
  const char* name = sqlite3_column_name(statement, column);
  return DbError::other("Invalid column type " + std::string(type_name) + " at index: " +
                        std::to_string(column) + ", name: " + (name ? name : ""));
}

Result<int64_t> query_count(sqlite3* db, std::string_view sql) {
  auto statement = prepare(db, sql);
  if (!statement.ok()) return statement.error();
  int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_DONE) return AppError::database(DbError::other("Query returned no rows"));
  if (rc != SQLITE_ROW) return AppError::database(last_error(db));
  auto count = column_integer(statement->get(), 0);
  if (!count) return AppError::database(wrong_column_type(statement->get(), 0));
  return *count;
}

}  // namespace sealbook::stats_sql
