// record_rows.cpp maps records to and from rows of fit_tests: the duplicate test, the insert of
// a record's data fields and the by-name row reader that every whole-row query uses.

#include "database/record_rows.h"

#include <sqlite3.h>

#include <cstring>

#include "database/sqlite_statement.h"
#include "database/store.h"
#include "util/text.h"

namespace sealbook {

namespace {

// Field names and member pointers are parallel tables: one position gives the column in the
// generated SQL, the parameter bound to it and the member filled on reading. New records pass a
// count on four key fields before their insert, which writes the data fields and, on request, a
// free sync id. Reading resolves column names to indexes once per statement, then converts row by
// row. Functions that are handed a connection take no lock themselves; db_store_watched_record
// holds the store lock across its test and insert.
constexpr std::string_view kDuplicateCount =
    "SELECT COUNT(*) FROM fit_tests WHERE id_number = ? AND test_date = ? AND test_time = ? AND "
    "last_name = ?";

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Pure ASCII is already valid UTF-8, so this cheap scan spares most plain text the full check. The
// cast matters where char is signed: byte 0xC3 would otherwise compare as negative.
bool has_high_byte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The text of a TEXT value that is valid UTF-8; nullopt for anything else.
std::optional<std::string_view> readable_text(sqlite3_stmt* row, int col) {
  // An absent column arrives as -1 and stops here. The type is read before the text because
  // sqlite3_column_text may convert the value, after which its type is no longer reliable.
  if (col < 0 || sqlite3_column_type(row, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
  // The view points into SQLite's own buffer, which the next step or finalize invalidates, so
  // callers copy it at once.
  std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(row, col)));
  if (has_high_byte(text) && !text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

AppError column_error(std::string message) {
  return AppError::database(DbError::other(std::move(message)));
}

}  // namespace

// The extras are pasted in verbatim: each needs its own leading comma, and both must list equally
// many entries. With ", sync_id" and ", ?" the extra parameter gets number kRecordDataFieldCount +
// 1.
std::string insert_data_fields_sql(std::string_view extra_columns, std::string_view extra_values) {
  std::string names, marks;
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    if (i) {
      names += ", ";
      marks += ", ";
    }
    names += kRecordDataFieldNames[i];
    marks += "?";
  }
  return "INSERT INTO fit_tests (" + names + std::string(extra_columns) + ") VALUES (" + marks +
         std::string(extra_values) + ")";
}

// `rest` follows the last "= ?" directly, so it must begin with a space and carry the WHERE
// clause; without one, every row is updated. Its own parameters number from kRecordDataFieldCount
// + 1.
std::string update_data_fields_sql(std::string_view rest) {
  std::string s = "UPDATE fit_tests SET ";
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    if (i) s += ", ";
    s += kRecordDataFieldNames[i];
    s += " = ?";
  }
  return s += rest;
}

const std::string& insert_data_fields_sql() {
  static const std::string sql = insert_data_fields_sql("", "");
  return sql;
}

// Parameters count from 1, so with `first` = 1 field 0 goes to parameter 1 and field 4 to
// parameter 5. Nothing checks names here: the SQL must list the fields in table order, or values
// land in the wrong columns.
Result<void> bind_data_fields(sqlite::Statement& stmt, const FitTestRecord& record, int first) {
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    if (auto r = stmt.bind_text(first + static_cast<int>(i), record.*kRecordDataFields[i]);
        !r.ok()) {
      return r;
    }
  }
  return ok_result();
}

// Bookkeeping values in the record, such as its id or sync id, are not written; those columns take
// the table's defaults.
Result<void> insert_data_fields(sqlite3* db, const FitTestRecord& record) {
  auto stmt = sqlite::Statement::prepare(db, insert_data_fields_sql());
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = bind_data_fields(*stmt, record, 1); !r.ok()) return r;
  return stmt->run();
}

// The count has no deleted_at condition, so a soft-deleted row with the same four values is a
// duplicate too. A stored NULL in one of them never matches.
Result<bool> check_duplicate(sqlite3* db, const FitTestRecord& record) {
  auto stmt = sqlite::Statement::prepare(db, kDuplicateCount);
  if (!stmt.ok()) return std::move(stmt).error();
  // The order must follow the placeholders in kDuplicateCount.
  const std::string* key[] = {&record.id_number, &record.test_date, &record.test_time,
                              &record.last_name};
  for (int i = 0; i < 4; ++i) {
    if (auto r = stmt->bind_text(i + 1, *key[i]); !r.ok()) return std::move(r).error();
  }
  auto count = stmt->single_int64();
  if (!count.ok()) return std::move(count).error();
  return *count > 0;
}

Result<void> insert_data_fields_keeping_sync_id(sqlite3* db, const FitTestRecord& record) {
  if (!record.sync_id || record.sync_id->empty()) return insert_data_fields(db, record);
  auto held = sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM fit_tests WHERE sync_id = ?");
  if (!held.ok()) return std::move(held).error();
  if (auto r = held->bind_text(1, *record.sync_id); !r.ok()) return r;
  auto count = held->single_int64();
  if (!count.ok()) return std::move(count).error();
  // Another row, live or soft-deleted, already holds this sync id: the record is still stored, but
  // without it, so the id is not given to a second row.
  if (*count > 0) return insert_data_fields(db, record);
  static const std::string sql = insert_data_fields_sql(", sync_id", ", ?");
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = bind_data_fields(*stmt, record, 1); !r.ok()) return r;
  if (auto r = stmt->bind_text(static_cast<int>(kRecordDataFieldCount) + 1, *record.sync_id);
      !r.ok()) {
    return r;
  }
  return stmt->run();
}

namespace {

// The test and the insert are separate statements, so the caller must keep other writers out
// between them.
Result<int64_t> insert_new_record(sqlite3* db, const FitTestRecord& record, bool keep_sync_id) {
  auto duplicate = check_duplicate(db, record);
  if (!duplicate.ok()) return std::move(duplicate).error();
  if (*duplicate) {
    return AppError::duplicate("Record for " + record.last_name + " (" + record.id_number +
                               ") on " + record.test_date + " at " + record.test_time +
                               " already exists");
  }
  auto inserted = keep_sync_id ? insert_data_fields_keeping_sync_id(db, record)
                               : insert_data_fields(db, record);
  if (!inserted.ok()) return std::move(inserted).error();
  // The rowid is kept per connection and must be read before anything else inserts on it.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
}

}  // namespace

Result<int64_t> insert_record(sqlite3* db, const FitTestRecord& record) {
  return insert_new_record(db, record, /*keep_sync_id=*/false);
}

Result<int64_t> insert_record_keeping_sync_id(sqlite3* db, const FitTestRecord& record) {
  return insert_new_record(db, record, /*keep_sync_id=*/true);
}

// Names match without regard to ASCII case, the first match wins, and an absent column stays -1.
// For "SELECT created_at, id", field 0 (id) maps to 1 and field 1 (created_at) to 0.
RecordColumns::RecordColumns(sqlite3_stmt* stmt) {
  int count = sqlite3_column_count(stmt);
  for (size_t f = 0; f < kRecordFieldCount; ++f) {
    index_[f] = -1;
    for (int c = 0; c < count; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      if (name != nullptr && text::equals_ignore_ascii_case(name, kRecordFieldNames[f])) {
        index_[f] = c;
        break;
      }
    }
  }
}

// Resolves the columns on every call, which suits single rows; loops should build RecordColumns
// once.
Result<FitTestRecord> row_to_record(sqlite3_stmt* row) {
  return row_to_record(row, RecordColumns(row));
}

// The statement must stand on a row. An absent or wrongly typed id or created_at fails the whole
// row, while NULL in either is accepted; any other unreadable field just keeps its default.
Result<FitTestRecord> row_to_record(sqlite3_stmt* row, const RecordColumns& columns) {
  FitTestRecord r;

  int id_col = columns.index_of(0);
  if (id_col < 0) return column_error("Invalid column name: id");
  switch (int type = sqlite3_column_type(row, id_col)) {
    case SQLITE_INTEGER: r.id = sqlite3_column_int64(row, id_col); break;
    case SQLITE_NULL: break;
    default:
      return column_error("Invalid column type " + std::string(storage_class_name(type)) +
                          " at index: " + std::to_string(id_col) + ", name: id");
  }

  int created_col = columns.index_of(1);
  if (created_col < 0) return column_error("Invalid column name: created_at");
  switch (int type = sqlite3_column_type(row, created_col)) {
    case SQLITE_NULL: break;
    case SQLITE_TEXT: {
      auto text = readable_text(row, created_col);
      if (!text) {
        return column_error("Conversion error from type Text at index: " +
                            std::to_string(created_col) + ", invalid utf-8 sequence");
      }
      r.created_at = std::string(*text);
      break;
    }
    default:
      return column_error("Invalid column type " + std::string(storage_class_name(type)) +
                          " at index: " + std::to_string(created_col) + ", name: created_at");
  }

  if (auto t = readable_text(row, columns.index_of(2))) r.sync_id = std::string(*t);
  if (auto t = readable_text(row, columns.index_of(3))) r.updated_at = std::string(*t);
  if (auto t = readable_text(row, columns.index_of(4))) r.deleted_at = std::string(*t);

  int synced_col = columns.index_of(5);
  if (synced_col >= 0 && sqlite3_column_type(row, synced_col) == SQLITE_INTEGER) {
    int64_t v = sqlite3_column_int64(row, synced_col);
    // The range test comes before narrowing: 2147483648 leaves is_synced unset instead of wrapping
    // to a negative number.
    if (v >= INT32_MIN && v <= INT32_MAX) r.is_synced = static_cast<int32_t>(v);
  }

  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    // Data fields follow the bookkeeping fields in the name table, hence the offset. A number
    // stored in such a column is not converted to text; the field keeps its default.
    if (auto t = readable_text(row, columns.index_of(kRecordBookkeepingCount + i))) {
      (r.*kRecordDataFields[i]).assign(t->data(), t->size());
    }
  }
  return r;
}

// `expected` only reserves memory and does not limit the rows read.
Result<std::vector<FitTestRecord>> read_record_rows(sqlite::Statement& stmt, ListReadRule rule,
                                                    size_t expected) {
  std::vector<FitTestRecord> records;
  records.reserve(expected);
  RecordColumns columns(stmt.get());
  while (true) {
    auto row = stmt.step();
    if (!row.ok()) {
      if (rule == ListReadRule::kFailOnStepError) return std::move(row).error();
      break;  // the list ends where stepping failed
    }
    if (!*row) break;
    auto record = row_to_record(stmt.get(), columns);
    // A row that cannot be converted is dropped under either rule: three rows, one with a Blob
    // created_at, give two records and no error.
    if (record.ok()) records.push_back(std::move(record).value());
  }
  return records;
}

Result<StoreOutcome> db_store_watched_record(const FitTestRecord& record) {
  return with_store_lock([&](sqlite3* db) -> Result<StoreOutcome> {
    auto duplicate = check_duplicate(db, record);
    if (!duplicate.ok()) return std::move(duplicate).error();
    // A duplicate is a normal outcome here, without an id. insert_record repeats the test, but
    // would report it as an error.
    if (*duplicate) return StoreOutcome{std::nullopt, true};
    auto id = insert_record(db, record);
    if (!id.ok()) return std::move(id).error();
    return StoreOutcome{*id, false};
  });
}

}  // namespace sealbook
