// The server_records book kept beside fit_tests (see schema.h) by the store's sync writes.
// Internal to src/database/. REQUIRES for all: the caller holds the store lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/record.h"
#include "database/sqlite_statement.h"

namespace sealbook {

// Forgets the server record under the one bound sync id.
inline constexpr std::string_view kForgetServerRecordSql =
    "DELETE FROM server_records WHERE sync_id = ?";

// The 48 data fields as one text, each with its length before it ("5:Smith"), so no two lists
// of fields read as one text. What the book keeps of a record, and what its digest is taken of.
std::string record_fields_text(const FitTestRecord& record);
// Reads such a text into the data fields of `into`; false (and `into` unspecified) when it is
// not one.
bool read_record_fields_text(std::string_view text, FitTestRecord& into);

// A server record as the book knows it: its sync id and its data fields.
struct KnownServerRecord {
  std::string sync_id;
  FitTestRecord record;
};

// Looks for the server record that a row made here is a copy of: among the book's records
// with the row's duplicate key that no row holds, one that is the same record (is_same_record),
// the one with the row's very fields first, else the smallest sync id. An entry an earlier build
// made without its fields is the same record only when its digest is the row's.
class UnheldSameRecord {
 public:
  static Result<UnheldSameRecord> prepare(sqlite3* db);
  Result<std::optional<KnownServerRecord>> find(const FitTestRecord& row);

 private:
  explicit UnheldSameRecord(sqlite::Statement stmt) : stmt_(std::move(stmt)) {}
  sqlite::Statement stmt_;
};

// The book's statements, prepared once for a batch of writes.
class ServerRecordBook {
 public:
  static Result<ServerRecordBook> prepare(sqlite3* db);

  // The server holds `record` under `sync_id`. `held_here`: a row holds it now, so its
  // removed-here mark goes.
  Result<void> note(const std::string& sync_id, const FitTestRecord& record, bool held_here);
  // The server holds nothing under `sync_id` any more.
  Result<void> forget(std::string_view sync_id);
  // Whether the record under `sync_id` went here in a Clear or a replacing restore.
  Result<bool> removed_here(const std::string& sync_id);
  // Whether the book holds the record under `sync_id`: this device has known it before.
  Result<bool> knows(const std::string& sync_id);
  Result<void> clear_removed_mark(const std::string& sync_id);

 private:
  ServerRecordBook(sqlite::Statement note, sqlite::Statement note_held, sqlite::Statement forget,
                   sqlite::Statement removed, sqlite::Statement unmark, sqlite::Statement known)
      : note_(std::move(note)),
        note_held_(std::move(note_held)),
        forget_(std::move(forget)),
        removed_(std::move(removed)),
        unmark_(std::move(unmark)),
        known_(std::move(known)) {}
  sqlite::Statement note_;
  sqlite::Statement note_held_;
  sqlite::Statement forget_;
  sqlite::Statement removed_;
  sqlite::Statement unmark_;
  sqlite::Statement known_;
};

// Forgets the sync ids of the rows a statement selects ("SELECT sync_id FROM fit_tests WHERE
// ..."), before those rows go.
Result<void> forget_server_records_of(sqlite3* db, std::string_view select_sync_ids);

}  // namespace sealbook
