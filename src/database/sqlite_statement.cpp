/*
 * Wraps the SQLite C calls so that a failure comes back as an AppError inside a Result. A
 * statement is prepared, bound, then stepped or run, and its columns may be read only while the
 * last step returned true. Error details live on the connection, so they are read right after the
 * failing call. For SQL without parameters or rows, execute does the whole path in one call.
 */
#include "database/sqlite_statement.h"

#include "util/text.h"

namespace sealbook::sqlite {

AppError last_error(sqlite3* db) {
  return AppError::database(DbError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminating zero. With no tail pointer, text after the
  // first statement is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare `stmt` is null and finalizing it does nothing, so last_error still
    // sees the prepare error.
    sqlite3_finalize(stmt);
    return last_error(db);
  }
  if (stmt == nullptr) {
    // Only whitespace or comments: nothing to run, which none of our statements is.
    return AppError::database(DbError::other("Invalid query: empty statement"));
  }
  return Statement(db, stmt);
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies, so the caller's buffer may go away before the step.
  int rc =
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return last_error(db_);
  return ok_result();
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return last_error(db_);
  return ok_result();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error(db_);
}

// Steps to the end and drops any rows.
Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return ok_result();
  }
}

std::string_view Statement::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (text == nullptr) return {};
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 form. The view lasts only
  // until the next step or finalize.
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

Result<std::string> Statement::column_string(int col) const {
  int type = column_type(col);
  // Tested first because SQLite would otherwise convert numbers to text silently. Type codes run
  // from 1 to 5 and index kNames: a NULL is 5, "Null".
  if (type != SQLITE_TEXT) {
    static constexpr const char* kNames[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
    const char* name = sqlite3_column_name(stmt_, col);
    return AppError::database(DbError::other("Invalid column type " + std::string(kNames[type]) +
                                             " at index: " + std::to_string(col) +
                                             ", name: " + (name ? name : "")));
  }
  std::string_view text = column_text(col);
  // SQLite does not check the encoding of the text it stores.
  if (!text::is_valid_utf8(text)) {
    return AppError::database(DbError::other("Conversion error from type Text at index: " +
                                             std::to_string(col) + ", invalid utf-8 sequence"));
  }
  return std::string(text);
}

Result<int64_t> Statement::single_int64() {
  auto row = step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return AppError::database(DbError::other("Query returned no rows"));
  return column_int64(0);
}

Result<void> execute(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  // Unbound parameters would run as NULL, so they are refused before the step.
  if (int n = sqlite3_bind_parameter_count(stmt->get()); n != 0) {
    return AppError::database(DbError::other(
        "Wrong number of parameters passed to query. Got 0, needed " + std::to_string(n)));
  }
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (*row)
    return AppError::database(
        DbError::other("Execute returned results - did you mean to call query?"));
  return ok_result();
}

}  // namespace sealbook::sqlite
