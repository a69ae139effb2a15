// sync_store.cpp keeps the per-row sync columns (sync_id, updated_at, deleted_at, is_synced)
// for the server client's pull, push and status, and the server_records book beside them
// (server_records.h).
//
// A row, and what moves it:
//   none               -> Local               insert_record
//   none               -> Synced              db_insert_pulled_record
//   none               -> Deleted, pending    db_apply_server_records (the other of two twins,
//                                             or the same record as a row never synced that
//                                             was deleted here, kept in local_deletions: to be
//                                             pushed)
//   Local              -> Synced              db_mark_record_synced
//   Local              -> Synced              db_apply_server_records (the server's copy of it)
//   Local              -> Synced              db_take_known_sync_ids (the remembered server
//                                             copy of it)
//   any with sync_id   -> Synced              db_update_record_from_server
//   Synced             -> Synced, pending     db_settle_with_server (the server lost the record:
//                                             pushed again under its sync id)
//   Synced             -> gone                db_settle_with_server (the server deleted it)
//   Synced             -> Deleted, pending    remove_record
//   Deleted, pending   -> Deleted, confirmed  db_mark_record_synced
//   Deleted, pending   -> gone                db_finish_deletions_not_on_server
//   Deleted, confirmed -> gone                db_purge_synced_deletions
//   any with sync_id   -> gone                db_delete_by_sync_id; db_apply_server_records
//                                             (a page's deletions, finish_page)
//
// An entry of the book, one per sync id the server holds, and what moves it. `marked`: the
// removed-here mark, set when the row holding it went here, so that no pull brings it back.
//   none or any -> held, unmarked   ServerRecordBook::note(held_here): apply_server_write, when
//                                   a row holds the record now; make_server_records, one per
//                                   confirmed row when a file lacks the book
//   none or any -> noted, mark kept ServerRecordBook::note: apply_server_write, when no row
//                                   holds it (a new row, a reading that only notes, one
//                                   removed here); db_note_server_records (the live ones)
//   held        -> marked           mark_held_server_records_removed: db_clear_records, a
//                                   replacing restore (restore_rows)
//   marked      -> unmarked         ServerRecordBook::clear_removed_mark: write_over_holder (a
//                                   row here held a copy under its id), write_taking
//                                   (db_take_known_sync_ids)
//   without fields -> with fields   add_server_record_fields (a book of an earlier build)
//   any         -> gone             kForgetServerRecordSql: db_delete_by_sync_id, finish_page,
//                                   db_settle_with_server (not live on the server);
//                                   forget_server_records_of: db_purge_synced_deletions;
//                                   db_finish_deletions_not_on_server; ServerRecordBook::forget:
//                                   db_note_server_records (the deleted ones)
// ServerRecordBook::removed_here only reads the mark: apply_server_write then stores no row.
//
// The file in four sections: what the others share; applying a pull (a page, or a full sync
// answer, written by sync id); comparing with a complete reading of the server; the push's
// bookkeeping (the queue, the marks of an answer, the purge of its deletions) and the counts.

#include <sqlite3.h>

#include <algorithm>

#include "database/record_rows.h"
#include "database/server_records.h"
#include "database/sqlite_statement.h"
#include "database/store.h"
#include "util/crypto.h"

namespace sealbook {

namespace {

constexpr std::string_view kExactDuplicateCount =
    "SELECT COUNT(*) FROM fit_tests WHERE\n"
    "id_number = ? AND test_date = ? AND test_time = ? AND last_name = ?\n"
    "AND first_name = ? AND company = ? AND location = ? AND due_date = ?\n"
    "AND respirator = ? AND manufacturer = ? AND model = ?\n"
    "AND overall_fit_factor = ? AND overall_pass = ?";

Result<int64_t> count_query(sqlite3* db, std::string_view sql) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  return stmt->single_int64();
}

// The answer of a "SELECT EXISTS (...)" query.
Result<bool> exists_query(sqlite3* db, std::string_view sql) {
  auto found = count_query(db, sql);
  if (!found.ok()) return std::move(found).error();
  return *found != 0;
}

Result<std::vector<FitTestRecord>> record_list(sqlite3* db, std::string_view sql) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  return read_record_rows(*stmt, ListReadRule::kEndOnStepError);
}

// Runs a one-statement write whose texts are bound in order.
Result<void> run_with_texts(sqlite3* db, std::string_view sql,
                            std::initializer_list<std::string_view> texts) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  int at = 1;
  for (auto t : texts) {
    if (auto r = stmt->bind_text(at++, t); !r.ok()) return r;
  }
  return stmt->run();
}

// Rows per transaction: a commit per row waits for the disk each time (10,000 marks took 18 s),
// one per thousand keeps the store lock free for other users between batches.
constexpr size_t kRowsPerTransaction = 1000;

// The first parameter after the 48 data fields (bind_data_fields from 1).
constexpr int kAfterData = static_cast<int>(kRecordDataFieldCount) + 1;

}  // namespace

Result<bool> check_exact_duplicate(sqlite3* db, const FitTestRecord& r) {
  auto stmt = sqlite::Statement::prepare(db, kExactDuplicateCount);
  if (!stmt.ok()) return std::move(stmt).error();
  const std::string* fields[] = {
      &r.id_number, &r.test_date,          &r.test_time,   &r.last_name,  &r.first_name,
      &r.company,   &r.location,           &r.due_date,    &r.respirator, &r.manufacturer,
      &r.model,     &r.overall_fit_factor, &r.overall_pass};
  for (int i = 0; i < 13; ++i) {
    if (auto b = stmt->bind_text(i + 1, *fields[i]); !b.ok()) return std::move(b).error();
  }
  auto count = stmt->single_int64();
  if (!count.ok()) return std::move(count).error();
  return *count > 0;
}

Result<std::optional<FitTestRecord>> db_find_record_by_sync_id(const std::string& sync_id) {
  return with_store_lock([&](sqlite3* db) -> Result<std::optional<FitTestRecord>> {
    auto stmt = sqlite::Statement::prepare(db, "SELECT * FROM fit_tests WHERE sync_id = ?");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = stmt->bind_text(1, sync_id); !r.ok()) return std::move(r).error();
    auto row = stmt->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return std::optional<FitTestRecord>();
    auto record = row_to_record(stmt->get());
    if (!record.ok()) return std::move(record).error();
    return std::optional<FitTestRecord>(std::move(record).value());
  });
}

// ---- Applying a pull ----

namespace {

const std::string& insert_pulled_sql() {
  static const std::string sql =
      insert_data_fields_sql(", sync_id, updated_at, is_synced", ", ?, ?, 1");
  return sql;
}

const std::string& update_from_server_sql() {
  static const std::string sql = update_data_fields_sql(
      ", updated_at = ?, is_synced = 1, deleted_at = NULL WHERE sync_id = ?");
  return sql;
}

}  // namespace

Result<int64_t> db_insert_pulled_record(const FitTestRecord& record, const std::string& sync_id,
                                        const std::string& server_updated_at) {
  return with_store_lock([&](sqlite3* db) -> Result<int64_t> {
    auto duplicate = check_exact_duplicate(db, record);
    if (!duplicate.ok()) return std::move(duplicate).error();
    if (*duplicate) return int64_t{0};
    auto stmt = sqlite::Statement::prepare(db, insert_pulled_sql());
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = bind_data_fields(*stmt, record, 1); !r.ok()) return std::move(r).error();
    if (auto r = stmt->bind_text(kAfterData, sync_id); !r.ok()) return std::move(r).error();
    if (auto r = stmt->bind_text(kAfterData + 1, server_updated_at); !r.ok())
      return std::move(r).error();
    if (auto r = stmt->run(); !r.ok()) return std::move(r).error();
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
  });
}

Result<void> db_update_record_from_server(const std::string& sync_id, const FitTestRecord& record,
                                          const std::string& server_updated_at) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    auto stmt = sqlite::Statement::prepare(db, update_from_server_sql());
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = bind_data_fields(*stmt, record, 1); !r.ok()) return r;
    if (auto r = stmt->bind_text(kAfterData, server_updated_at); !r.ok()) return r;
    if (auto r = stmt->bind_text(kAfterData + 1, sync_id); !r.ok()) return r;
    return stmt->run();
  });
}

Result<void> db_delete_by_sync_id(const std::string& sync_id) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    if (auto r = run_with_texts(db, kForgetServerRecordSql, {sync_id});
        !r.ok()) {
      return r;
    }
    return run_with_texts(db, "DELETE FROM fit_tests WHERE sync_id = ?", {sync_id});
  });
}

namespace {

// The statements of a batch of server writes, prepared once for the batch: preparing the
// 50-parameter update and mapping the row's columns by name cost more than the writes.
struct ServerWriteStatements {
  sqlite::Statement find;
  sqlite::Statement update;
  sqlite::Statement with_key;  // the rows with a duplicate key, deleted ones too
  sqlite::Statement take;      // gives a live row the server's sync id and the joined fields
  sqlite::Statement adopt;     // gives a deletion waiting to be pushed the server's sync id
  sqlite::Statement fill;      // the joined fields for a row that keeps its sync id, to be pushed
  sqlite::Statement tombstone; // a deletion of a server record, to be pushed
  sqlite::Statement confirm;   // the server's change time for a kept row that has none
  sqlite::Statement rename;    // a new sync id for a row whose own named another record
  sqlite::Statement remove;
  sqlite::Statement duplicate;
  sqlite::Statement insert;
  sqlite::Statement local_deletions;  // rows never synced that were deleted here, by key
  sqlite::Statement forget_local_deletion;
  RecordColumns columns;
  RecordColumns key_columns;
  ServerRecordBook book;
};

const std::string& take_from_server_sql() {
  static const std::string sql = update_data_fields_sql(
      ", sync_id = ?, updated_at = ?, is_synced = ?, deleted_at = NULL WHERE id = ?");
  return sql;
}

Result<ServerWriteStatements> prepare_server_writes(sqlite3* db) {
  auto find = sqlite::Statement::prepare(db, "SELECT * FROM fit_tests WHERE sync_id = ?");
  if (!find.ok()) return std::move(find).error();
  auto update = sqlite::Statement::prepare(db, update_from_server_sql());
  if (!update.ok()) return std::move(update).error();
  // Named index: left to itself the planner takes idx_sync_id, where every row without a sync
  // id is a match, or idx_test_date. idx_exact_duplicate is made at every start.
  auto with_key = sqlite::Statement::prepare(
      db,
      "SELECT * FROM fit_tests INDEXED BY idx_exact_duplicate WHERE id_number = ? "
      "AND test_date = ? AND test_time = ? AND last_name = ? ORDER BY id");
  if (!with_key.ok()) return std::move(with_key).error();
  auto take = sqlite::Statement::prepare(db, take_from_server_sql());
  if (!take.ok()) return std::move(take).error();
  auto adopt = sqlite::Statement::prepare(
      db, "UPDATE fit_tests SET sync_id = ?, updated_at = ? WHERE id = ?");
  if (!adopt.ok()) return std::move(adopt).error();
  auto fill = sqlite::Statement::prepare(db, update_data_fields_sql(", is_synced = 0 WHERE id = ?"));
  if (!fill.ok()) return std::move(fill).error();
  auto tombstone = sqlite::Statement::prepare(
      db, insert_data_fields_sql(", sync_id, updated_at, deleted_at, is_synced",
                                 ", ?, ?, datetime('now'), 0"));
  if (!tombstone.ok()) return std::move(tombstone).error();
  auto confirm = sqlite::Statement::prepare(
      db, "UPDATE fit_tests SET updated_at = ? WHERE id = ? AND updated_at IS NULL");
  if (!confirm.ok()) return std::move(confirm).error();
  auto rename = sqlite::Statement::prepare(db, "UPDATE fit_tests SET sync_id = ? WHERE id = ?");
  if (!rename.ok()) return std::move(rename).error();
  auto remove = sqlite::Statement::prepare(db, "DELETE FROM fit_tests WHERE id = ?");
  if (!remove.ok()) return std::move(remove).error();
  auto duplicate = sqlite::Statement::prepare(db, kExactDuplicateCount);
  if (!duplicate.ok()) return std::move(duplicate).error();
  auto insert = sqlite::Statement::prepare(db, insert_pulled_sql());
  if (!insert.ok()) return std::move(insert).error();
  auto local_deletions = sqlite::Statement::prepare(
      db,
      "SELECT id, fields FROM local_deletions WHERE id_number = ? AND test_date = ? AND "
      "test_time = ? AND last_name = ? ORDER BY id");
  if (!local_deletions.ok()) return std::move(local_deletions).error();
  auto forget_local_deletion =
      sqlite::Statement::prepare(db, "DELETE FROM local_deletions WHERE id = ?");
  if (!forget_local_deletion.ok()) return std::move(forget_local_deletion).error();
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  RecordColumns columns(find->get());
  RecordColumns key_columns(with_key->get());
  return ServerWriteStatements{std::move(*find),
                               std::move(*update),
                               std::move(*with_key),
                               std::move(*take),
                               std::move(*adopt),
                               std::move(*fill),
                               std::move(*tombstone),
                               std::move(*confirm),
                               std::move(*rename),
                               std::move(*remove),
                               std::move(*duplicate),
                               std::move(*insert),
                               std::move(*local_deletions),
                               std::move(*forget_local_deletion),
                               columns,
                               key_columns,
                               std::move(*book)};
}

// Whether the server has confirmed the row's sync id: it was pulled, or marked synced, then.
bool sync_id_confirmed(const FitTestRecord& row) {
  return row.updated_at.has_value() || row.is_synced.value_or(0) == 1;
}

Result<void> run_on_row(sqlite::Statement& stmt, std::string_view text, int64_t id) {
  rewind(stmt);
  if (auto r = stmt.bind_text(1, text); !r.ok()) return r;
  if (auto r = stmt.bind_int64(2, id); !r.ok()) return r;
  return stmt.run();
}

// The row `local` (the same record as the server's, is_same_record) becomes the server's
// record under its sync id. A copy of a record this device knew before (in the book) was
// stored again here, and no command edits a record, so it takes the server's fields whole and
// sends nothing. Otherwise the server's fields fill the ones it lacks, and a value of its own
// that the server lacks keeps the row to be pushed, so the server gets it too.
Result<void> take_server_record(ServerWriteStatements& s, const FitTestRecord& local,
                                const ServerWrite& write) {
  auto known = s.book.knows(*write.sync_id);
  if (!known.ok()) return std::move(known).error();
  FitTestRecord joined = *known ? *write.record : local;
  const bool own_value = !*known && join_same_record(joined, *write.record);
  rewind(s.take);
  if (auto r = bind_data_fields(s.take, joined, 1); !r.ok()) return r;
  if (auto r = s.take.bind_text(kAfterData, *write.sync_id); !r.ok()) return r;
  if (auto r = s.take.bind_text(kAfterData + 1, *write.updated_at); !r.ok()) return r;
  if (auto r = s.take.bind_int64(kAfterData + 2, own_value ? 0 : 1); !r.ok()) return r;
  if (auto r = s.take.bind_int64(kAfterData + 3, *local.id); !r.ok()) return r;
  return s.take.run();
}

// The row holding the server record's sync id, if any.
Result<std::optional<FitTestRecord>> row_holding(ServerWriteStatements& s,
                                                 const std::string& sync_id) {
  rewind(s.find);
  if (auto r = s.find.bind_text(1, sync_id); !r.ok()) return std::move(r).error();
  auto row = s.find.step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<FitTestRecord>();
  auto local = row_to_record(s.find.get(), s.columns);
  rewind(s.find);
  if (!local.ok()) return std::move(local).error();
  return std::optional<FitTestRecord>(std::move(local).value());
}

// Among the rows with a server record's duplicate key, those that are the same record
// (is_same_record), live ones first, then the oldest.
struct SameRecordRows {
  // A row whose sync id the server never confirmed (or that has none): a copy made here.
  std::optional<FitTestRecord> copy;
  // A row holding another sync id the server confirmed: the same record twice on the server.
  std::optional<FitTestRecord> twin;
};

Result<SameRecordRows> same_record_rows(ServerWriteStatements& s, const FitTestRecord& r,
                                        const std::string& sync_id) {
  rewind(s.with_key);
  const std::string* key[] = {&r.id_number, &r.test_date, &r.test_time, &r.last_name};
  for (int i = 0; i < 4; ++i) {
    if (auto b = s.with_key.bind_text(i + 1, *key[i]); !b.ok()) return std::move(b).error();
  }
  SameRecordRows found;
  auto keep = [](std::optional<FitTestRecord>& slot, FitTestRecord&& row) {
    if (!slot || (slot->deleted_at && !row.deleted_at)) slot = std::move(row);
  };
  for (;;) {
    auto step = s.with_key.step();
    if (!step.ok()) {
      rewind(s.with_key);
      return std::move(step).error();
    }
    if (!*step) break;
    auto row = row_to_record(s.with_key.get(), s.key_columns);
    if (!row.ok() || !row->id || !is_same_record(*row, r)) continue;
    if (!row->sync_id || !sync_id_confirmed(*row)) {
      // A deletion made here is pushed until confirmed; the purge takes one confirmed.
      if (!row->deleted_at || row->is_synced.value_or(0) == 0) keep(found.copy, std::move(*row));
    } else if (*row->sync_id != sync_id) {
      keep(found.twin, std::move(*row));
    }
  }
  rewind(s.with_key);
  return found;
}

// Stores the deletion of the server record under `sync_id`, to be pushed: a deleted row with
// the record's data, confirmed (updated_at set), so the push sends its id until a pull
// reports it gone.
Result<void> store_deletion(ServerWriteStatements& s, const FitTestRecord& data,
                            const std::string& sync_id, const std::string& updated_at) {
  rewind(s.tombstone);
  if (auto r = bind_data_fields(s.tombstone, data, 1); !r.ok()) return r;
  if (auto r = s.tombstone.bind_text(kAfterData, sync_id); !r.ok()) return r;
  if (auto r = s.tombstone.bind_text(kAfterData + 1, updated_at); !r.ok()) return r;
  return s.tombstone.run();
}

// The oldest row deleted here before it was ever synced that is the same record as `r`
// (is_same_record): its local_deletions id.
Result<std::optional<int64_t>> local_deletion_of(ServerWriteStatements& s, const FitTestRecord& r) {
  rewind(s.local_deletions);
  const std::string* key[] = {&r.id_number, &r.test_date, &r.test_time, &r.last_name};
  for (int i = 0; i < 4; ++i) {
    if (auto b = s.local_deletions.bind_text(i + 1, *key[i]); !b.ok()) return std::move(b).error();
  }
  std::optional<int64_t> found;
  for (;;) {
    auto step = s.local_deletions.step();
    if (!step.ok()) {
      rewind(s.local_deletions);
      return std::move(step).error();
    }
    if (!*step) break;
    FitTestRecord deleted;
    if (!read_record_fields_text(s.local_deletions.column_text(1), deleted)) continue;
    if (!is_same_record(deleted, r)) continue;
    found = s.local_deletions.column_int64(0);
    break;
  }
  rewind(s.local_deletions);
  return found;
}

// The server holds one record twice: under the sync id of `write` and under the one `twin`
// holds (two devices sent their copies at one moment). Every device keeps the smaller sync id
// and deletes the other on the server; the row keeps every value of both. A twin deleted here
// takes the other with it.
Result<void> resolve_twin(ServerWriteStatements& s, const FitTestRecord& twin,
                          const ServerWrite& write) {
  const FitTestRecord& server = *write.record;
  if (twin.deleted_at) return store_deletion(s, server, *write.sync_id, *write.updated_at);
  const std::string held = *twin.sync_id;
  if (*write.sync_id < held) {
    if (auto r = take_server_record(s, twin, write); !r.ok()) return r;
    return store_deletion(s, twin, held, twin.updated_at.value_or(*write.updated_at));
  }
  FitTestRecord joined = twin;
  (void)join_same_record(joined, server);
  if (!same_data_fields(joined, twin)) {
    // Values only the other copy held: the record the row keeps gets them too.
    rewind(s.fill);
    if (auto r = bind_data_fields(s.fill, joined, 1); !r.ok()) return r;
    if (auto r = s.fill.bind_int64(kAfterData, *twin.id); !r.ok()) return r;
    if (auto r = s.fill.run(); !r.ok()) return r;
  }
  return store_deletion(s, server, *write.sync_id, *write.updated_at);
}

// Where the row holding the sync id ends up; nullopt when the server record is still to be
// placed as one that no row holds.
Result<std::optional<ServerWriteOutcome>> write_over_holder(ServerWriteStatements& s,
                                                            const FitTestRecord& local,
                                                            const ServerWrite& write,
                                                            const KeepsLocalRow& keeps_local) {
  const FitTestRecord& server = *write.record;
  const bool confirmed = sync_id_confirmed(local);
  const bool pending_deletion = local.deleted_at && local.is_synced.value_or(0) == 0;
  if (pending_deletion && ((keeps_local && keeps_local(local, server)) ||
                           (!confirmed && is_same_record(local, server)))) {
    // The server holds the id: the deletion is told to the server as usual.
    if (local.id && !local.updated_at) {
      if (auto r = run_on_row(s.confirm, *write.updated_at, *local.id); !r.ok())
        return std::move(r).error();
    }
    return std::optional(ServerWriteOutcome::kept);
  }
  if (confirmed && pending_deletion) {
    // A twin deleted here while the row it was the twin of stays: the deletion goes on.
    auto same = same_record_rows(s, server, *write.sync_id);
    if (!same.ok()) return std::move(same).error();
    if (same->twin && !same->twin->deleted_at) return std::optional(ServerWriteOutcome::kept);
  }
  if (confirmed) {
    // Another device's edit, or the server's copy of a deletion made here: the server wins.
    rewind(s.update);
    if (auto r = bind_data_fields(s.update, server, 1); !r.ok()) return std::move(r).error();
    if (auto r = s.update.bind_text(kAfterData, *write.updated_at); !r.ok())
      return std::move(r).error();
    if (auto r = s.update.bind_text(kAfterData + 1, *write.sync_id); !r.ok())
      return std::move(r).error();
    if (auto r = s.update.run(); !r.ok()) return std::move(r).error();
    return std::optional(ServerWriteOutcome::updated);
  }
  if (!local.id) return std::optional(ServerWriteOutcome::kept);  // no row to write: unreadable
  if (!pending_deletion && is_same_record(local, server)) {
    if (auto r = take_server_record(s, local, write); !r.ok()) return std::move(r).error();
    return std::optional(ServerWriteOutcome::updated);
  }
  // The id came with the row (a CSV file, a backup) or was made here, and names another record
  // on the server. A row keeps its values under an id of its own; a deletion of it concerns
  // nothing the server holds under this id, so nothing is left to tell.
  if (pending_deletion) {
    rewind(s.remove);
    if (auto r = s.remove.bind_int64(1, *local.id); !r.ok()) return std::move(r).error();
    if (auto r = s.remove.run(); !r.ok()) return std::move(r).error();
  } else if (auto r = run_on_row(s.rename, crypto::uuid_v4(), *local.id); !r.ok()) {
    return std::move(r).error();
  }
  // This device held a copy of the record under its id, so it was not what a Clear removed.
  if (auto r = s.book.clear_removed_mark(*write.sync_id); !r.ok()) return std::move(r).error();
  return std::optional<ServerWriteOutcome>();
}

// Writes one server record: over the row holding its sync id (write_over_holder), or over the
// copy made here that is the same record, or as a new row (not when its row went here in a
// Clear or a replacing restore, nor when an exact duplicate is stored).
Result<ServerWriteOutcome> apply_server_write(ServerWriteStatements& s, const ServerWrite& write,
                                              const KeepsLocalRow& keeps_local,
                                              UnheldRecords unheld) {
  const FitTestRecord& r = *write.record;
  auto holder = row_holding(s, *write.sync_id);
  if (!holder.ok()) return std::move(holder).error();
  if (*holder) {
    auto outcome = write_over_holder(s, **holder, write, keeps_local);
    if (!outcome.ok()) return std::move(outcome).error();
    if (*outcome) {
      if (auto n = s.book.note(*write.sync_id, r, true); !n.ok()) return std::move(n).error();
      return **outcome;
    }
  }
  auto same = same_record_rows(s, r, *write.sync_id);
  if (!same.ok()) return std::move(same).error();
  if (same->copy) {
    const FitTestRecord& copy = *same->copy;
    if (!copy.deleted_at) {
      if (auto t = take_server_record(s, copy, write); !t.ok()) return std::move(t).error();
    } else {
      // A copy deleted here: the deletion goes to the server under its record's sync id.
      rewind(s.adopt);
      if (auto b = s.adopt.bind_text(1, *write.sync_id); !b.ok()) return std::move(b).error();
      if (auto b = s.adopt.bind_text(2, *write.updated_at); !b.ok()) return std::move(b).error();
      if (auto b = s.adopt.bind_int64(3, *copy.id); !b.ok()) return std::move(b).error();
      if (auto b = s.adopt.run(); !b.ok()) return std::move(b).error();
    }
    if (auto n = s.book.note(*write.sync_id, r, true); !n.ok()) return std::move(n).error();
    return ServerWriteOutcome::named;
  }
  auto deleted_here = local_deletion_of(s, r);
  if (!deleted_here.ok()) return std::move(deleted_here).error();
  if (*deleted_here) {
    // Deleted here before it was ever synced: the deletion goes to the server under its id.
    if (auto d = store_deletion(s, r, *write.sync_id, *write.updated_at); !d.ok())
      return std::move(d).error();
    rewind(s.forget_local_deletion);
    if (auto b = s.forget_local_deletion.bind_int64(1, **deleted_here); !b.ok())
      return std::move(b).error();
    if (auto b = s.forget_local_deletion.run(); !b.ok()) return std::move(b).error();
    if (auto n = s.book.note(*write.sync_id, r, true); !n.ok()) return std::move(n).error();
    return ServerWriteOutcome::named;
  }
  if (unheld == UnheldRecords::note_only) {
    if (auto n = s.book.note(*write.sync_id, r, false); !n.ok()) return std::move(n).error();
    return ServerWriteOutcome::noted;
  }
  if (same->twin) {
    if (auto t = resolve_twin(s, *same->twin, write); !t.ok()) return std::move(t).error();
    if (auto n = s.book.note(*write.sync_id, r, true); !n.ok()) return std::move(n).error();
    return ServerWriteOutcome::twin;
  }
  if (auto n = s.book.note(*write.sync_id, r, false); !n.ok()) return std::move(n).error();
  auto removed = s.book.removed_here(*write.sync_id);
  if (!removed.ok()) return std::move(removed).error();
  if (*removed) return ServerWriteOutcome::removed_here;
  rewind(s.duplicate);
  const std::string* fields[] = {
      &r.id_number, &r.test_date,          &r.test_time,   &r.last_name,  &r.first_name,
      &r.company,   &r.location,           &r.due_date,    &r.respirator, &r.manufacturer,
      &r.model,     &r.overall_fit_factor, &r.overall_pass};
  for (int i = 0; i < 13; ++i) {
    if (auto b = s.duplicate.bind_text(i + 1, *fields[i]); !b.ok()) return std::move(b).error();
  }
  auto count = s.duplicate.single_int64();
  if (!count.ok()) return std::move(count).error();
  rewind(s.duplicate);
  if (*count > 0) return ServerWriteOutcome::duplicate;
  rewind(s.insert);
  if (auto b = bind_data_fields(s.insert, r, 1); !b.ok()) return std::move(b).error();
  if (auto b = s.insert.bind_text(kAfterData, *write.sync_id); !b.ok()) return std::move(b).error();
  if (auto b = s.insert.bind_text(kAfterData + 1, *write.updated_at); !b.ok()) return std::move(b).error();
  if (auto b = s.insert.run(); !b.ok()) return std::move(b).error();
  return ServerWriteOutcome::inserted;
}

// The page's deletions, cursor and sync time, all or none: on a failure the savepoint undoes
// what of them was written, and the records before them stay.
Result<void> finish_page(sqlite3* db, const PageEnd& end) {
  if (auto r = sqlite::execute(db, "SAVEPOINT page_end"); !r.ok()) return r;
  auto written = [&]() -> Result<void> {
    for (const auto& sync_id : end.deleted) {
      if (auto r = run_with_texts(db, "DELETE FROM fit_tests WHERE sync_id = ?", {sync_id}); !r.ok()) {
        return r;
      }
      if (auto r = run_with_texts(db, kForgetServerRecordSql, {sync_id});
          !r.ok()) {
        return r;
      }
    }
    if (auto r = write_sync_state(db, kSyncCursorKey, end.cursor); !r.ok()) return r;
    return write_sync_state(db, kLastSyncTimeKey, end.last_sync_time);
  }();
  if (!written.ok()) {
    (void)sqlite::execute(db, "ROLLBACK TO page_end");
    (void)sqlite::execute(db, "RELEASE page_end");
    return written;
  }
  return sqlite::execute(db, "RELEASE page_end");
}

}  // namespace

Result<void> db_apply_server_records(const std::vector<ServerWrite>& writes,
                                     const KeepsLocalRow& keeps_local,
                                     std::vector<ServerWriteOutcome>& outcomes,
                                     const PageEnd* page_end, UnheldRecords unheld) {
  // A page without records still has a transaction of its own for its end.
  const size_t batches =
      std::max<size_t>(1, (writes.size() + kRowsPerTransaction - 1) / kRowsPerTransaction);
  for (size_t b = 0; b < batches; ++b) {
    const size_t begin = b * kRowsPerTransaction;
    const size_t end = std::min(writes.size(), begin + kRowsPerTransaction);
    const bool last = b + 1 == batches;
    if (begin == end && !(last && page_end)) break;
    std::vector<ServerWriteOutcome> batch;
    auto applied = with_store_lock([&](sqlite3* db) -> Result<void> {
      sqlite::Transaction tx(db);
      if (auto r = tx.begin(); !r.ok()) return r;
      // The writes before a failure stay, as they would one by one; a batch SQLite rolled back
      // by itself is lost whole, and the page, its cursor unstored, comes again.
      auto keep_what_is_written = [&](AppError error) -> Result<void> {
        if (!(tx.is_open() && tx.commit().ok())) batch.clear();
        return error;
      };
      if (begin < end) {
        auto statements = prepare_server_writes(db);
        if (!statements.ok()) return keep_what_is_written(std::move(statements).error());
        for (size_t i = begin; i < end; ++i) {
          auto outcome = apply_server_write(*statements, writes[i], keeps_local, unheld);
          if (!outcome.ok()) return keep_what_is_written(std::move(outcome).error());
          batch.push_back(*outcome);
        }
      }
      if (last && page_end) {
        if (auto r = finish_page(db, *page_end); !r.ok()) return keep_what_is_written(std::move(r).error());
      }
      auto committed = tx.commit();
      if (!committed.ok()) batch.clear();
      return committed;
    });
    outcomes.insert(outcomes.end(), batch.begin(), batch.end());
    if (!applied.ok()) return applied;
  }
  return ok_result();
}

Result<int64_t> db_local_deletions_mark() {
  return with_store_lock([](sqlite3* db) {
    return count_query(db, "SELECT IFNULL(MAX(id), 0) FROM local_deletions");
  });
}

Result<void> db_forget_local_deletions(int64_t up_to) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    auto stmt = sqlite::Statement::prepare(db, "DELETE FROM local_deletions WHERE id <= ?");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = stmt->bind_int64(1, up_to); !r.ok()) return r;
    return stmt->run();
  });
}

// ---- Comparing with a complete reading of the server ----

Result<bool> db_has_unconfirmed_deletions() {
  return with_store_lock([](sqlite3* db) -> Result<bool> {
    return exists_query(db,
                        "SELECT EXISTS (SELECT 1 FROM fit_tests WHERE deleted_at IS NOT NULL "
                        "AND is_synced = 0 AND updated_at IS NULL)");
  });
}

Result<uint64_t> db_finish_deletions_not_on_server(
    const std::unordered_set<std::string>& live_on_server) {
  return with_store_lock([&](sqlite3* db) -> Result<uint64_t> {
    auto pending = sqlite::Statement::prepare(
        db, "SELECT id, sync_id FROM fit_tests WHERE deleted_at IS NOT NULL AND is_synced = 0");
    if (!pending.ok()) return std::move(pending).error();
    std::vector<int64_t> unheld;
    for (;;) {
      auto row = pending->step();
      if (!row.ok()) return std::move(row).error();
      if (!*row) break;
      const bool has_id = pending->column_type(1) == SQLITE_TEXT;
      if (!has_id || !live_on_server.contains(std::string(pending->column_text(1)))) {
        unheld.push_back(pending->column_int64(0));
      }
    }
    if (unheld.empty()) return uint64_t{0};
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return std::move(r).error();
    auto forget = sqlite::Statement::prepare(
        db,
        "DELETE FROM server_records WHERE sync_id = (SELECT sync_id FROM fit_tests WHERE id = ? "
        "AND deleted_at IS NOT NULL AND is_synced = 0)");
    if (!forget.ok()) return std::move(forget).error();
    auto remove = sqlite::Statement::prepare(
        db, "DELETE FROM fit_tests WHERE id = ? AND deleted_at IS NOT NULL AND is_synced = 0");
    if (!remove.ok()) return std::move(remove).error();
    uint64_t removed = 0;
    for (int64_t id : unheld) {
      rewind(*forget);
      if (auto r = forget->bind_int64(1, id); !r.ok()) return std::move(r).error();
      if (auto r = forget->run(); !r.ok()) return std::move(r).error();
      rewind(*remove);
      if (auto r = remove->bind_int64(1, id); !r.ok()) return std::move(r).error();
      if (auto r = remove->run(); !r.ok()) return std::move(r).error();
      removed += sqlite::changes(db);
    }
    if (auto r = tx.commit(); !r.ok()) return std::move(r).error();
    return removed;
  });
}

Result<uint64_t> db_settle_with_server(const std::unordered_set<std::string>& live_on_server,
                                       const std::unordered_set<std::string>& deleted_on_server) {
  return with_store_lock([&](sqlite3* db) -> Result<uint64_t> {
    auto book = sqlite::Statement::prepare(db, "SELECT sync_id FROM server_records");
    if (!book.ok()) return std::move(book).error();
    std::vector<std::string> unheld_entries;
    for (;;) {
      auto row = book->step();
      if (!row.ok()) return std::move(row).error();
      if (!*row) break;
      std::string sync_id(book->column_text(0));
      if (!live_on_server.contains(sync_id)) unheld_entries.push_back(std::move(sync_id));
    }
    auto believed = sqlite::Statement::prepare(
        db,
        "SELECT id, sync_id FROM fit_tests WHERE deleted_at IS NULL AND sync_id IS NOT NULL "
        "AND (is_synced = 1 OR updated_at IS NOT NULL)");
    if (!believed.ok()) return std::move(believed).error();
    std::vector<int64_t> lost;
    std::vector<int64_t> deleted;
    for (;;) {
      auto row = believed->step();
      if (!row.ok()) return std::move(row).error();
      if (!*row) break;
      const std::string sync_id(believed->column_text(1));
      if (live_on_server.contains(sync_id)) continue;
      (deleted_on_server.contains(sync_id) ? deleted : lost).push_back(believed->column_int64(0));
    }
    if (unheld_entries.empty() && lost.empty() && deleted.empty()) return uint64_t{0};
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return std::move(r).error();
    for (const auto& sync_id : unheld_entries) {
      if (auto r = run_with_texts(db, kForgetServerRecordSql, {sync_id}); !r.ok()) {
        return std::move(r).error();
      }
    }
    auto send_again = sqlite::Statement::prepare(
        db, "UPDATE fit_tests SET is_synced = 0 WHERE id = ? AND deleted_at IS NULL");
    if (!send_again.ok()) return std::move(send_again).error();
    for (int64_t id : lost) {
      rewind(*send_again);
      if (auto r = send_again->bind_int64(1, id); !r.ok()) return std::move(r).error();
      if (auto r = send_again->run(); !r.ok()) return std::move(r).error();
    }
    auto remove = sqlite::Statement::prepare(db, "DELETE FROM fit_tests WHERE id = ?");
    if (!remove.ok()) return std::move(remove).error();
    for (int64_t id : deleted) {
      rewind(*remove);
      if (auto r = remove->bind_int64(1, id); !r.ok()) return std::move(r).error();
      if (auto r = remove->run(); !r.ok()) return std::move(r).error();
    }
    if (auto r = tx.commit(); !r.ok()) return std::move(r).error();
    return static_cast<uint64_t>(lost.size());
  });
}

Result<bool> db_believes_server_holds_records() {
  return with_store_lock([](sqlite3* db) -> Result<bool> {
    return exists_query(db,
                        "SELECT EXISTS (SELECT 1 FROM server_records) OR EXISTS (SELECT 1 "
                        "FROM fit_tests WHERE sync_id IS NOT NULL)");
  });
}

// ---- The push's bookkeeping ----

Result<std::vector<FitTestRecord>> db_get_unsynced_records() {
  return with_store_lock([](sqlite3* db) {
    return record_list(
        db,
        "SELECT * FROM fit_tests WHERE is_synced = 0 OR (deleted_at IS NOT NULL AND is_synced = 0) "
        "ORDER BY updated_at ASC");
  });
}

Result<std::vector<FitTestRecord>> db_get_deleted_unsynced_records() {
  return with_store_lock([](sqlite3* db) {
    return record_list(db,
                       "SELECT * FROM fit_tests WHERE deleted_at IS NOT NULL AND is_synced = 0");
  });
}

Result<void> db_mark_record_synced(int64_t id, const std::string& sync_id) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    auto stmt = sqlite::Statement::prepare(db,
                                           "UPDATE fit_tests SET sync_id = ?, is_synced = 1, "
                                           "updated_at = datetime('now') WHERE id = ?");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = stmt->bind_text(1, sync_id); !r.ok()) return r;
    if (auto r = stmt->bind_int64(2, id); !r.ok()) return r;
    return stmt->run();
  });
}

namespace {

// The push's mark of one row. The CASE reads the row as it was before this update: its own
// sync id, not ?1. A row deleted while the push was in flight stays pending, but the server
// has named it, so its sync id counts as confirmed (updated_at set).
Result<void> mark_pushed(sqlite3* db, const PushedMark& mark) {
  auto stmt = sqlite::Statement::prepare(
      db,
      "UPDATE fit_tests SET sync_id = ?1, "
      "is_synced = CASE WHEN deleted_at IS NULL OR sync_id = ?3 THEN 1 ELSE is_synced END, "
      "updated_at = CASE WHEN deleted_at IS NULL OR sync_id = ?3 THEN datetime('now') "
      "ELSE COALESCE(updated_at, datetime('now')) END "
      "WHERE id = ?2");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, mark.sync_id); !r.ok()) return r;
  if (auto r = stmt->bind_int64(2, mark.id); !r.ok()) return r;
  if (mark.sent_deletion) {
    if (auto r = stmt->bind_text(3, *mark.sent_deletion); !r.ok()) return r;
  }  // unbound: NULL, equal to nothing
  return stmt->run();
}

// Marks marks[begin, end) in one transaction. On a failing mark the marks before it are
// committed (SQLite undid only the failing statement) and `stopped` names it; when the whole
// batch is lost (BEGIN or COMMIT failed, or SQLite rolled back by itself) `stopped` is `begin`.
Result<void> mark_batch(sqlite3* db, const std::vector<PushedMark>& marks, size_t begin,
                        size_t end, size_t& stopped) {
  stopped = begin;
  sqlite::Transaction tx(db);
  if (auto r = tx.begin(); !r.ok()) return r;
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  auto sent = sqlite::Statement::prepare(db, "SELECT * FROM fit_tests WHERE id = ?");
  if (!sent.ok()) return std::move(sent).error();
  const RecordColumns columns(sent->get());
  for (size_t i = begin; i < end; ++i) {
    auto marked = mark_pushed(db, marks[i]);
    if (marked.ok()) {
      // The server holds the row's data under the id now (rows never change here after).
      rewind(*sent);
      marked = sent->bind_int64(1, marks[i].id);
      auto row = marked.ok() ? sent->step() : Result<bool>(false);
      if (!row.ok()) marked = std::move(row).error();
      if (row.ok() && *row) {
        auto record = row_to_record(sent->get(), columns);
        if (record.ok()) marked = book->note(marks[i].sync_id, *record, true);
      }
    }
    if (!marked.ok()) {
      if (tx.is_open() && tx.commit().ok()) stopped = i;
      return marked;
    }
  }
  return tx.commit();
}

// Gives the rows of marks[from, end) the server's sync id and nothing else, so they stay
// pending; a row whose write fails (its sync id held by another row) keeps what it had.
void keep_sync_ids(sqlite3* db, const std::vector<PushedMark>& marks, size_t from) {
  for (size_t begin = from; begin < marks.size(); begin += kRowsPerTransaction) {
    const size_t end = std::min(marks.size(), begin + kRowsPerTransaction);
    sqlite::Transaction tx(db);
    if (!tx.begin().ok()) return;
    for (size_t i = begin; i < end; ++i) {
      auto stmt = sqlite::Statement::prepare(db, "UPDATE fit_tests SET sync_id = ? WHERE id = ?");
      if (!stmt.ok()) return;
      if (stmt->bind_text(1, marks[i].sync_id).ok() && stmt->bind_int64(2, marks[i].id).ok()) {
        (void)stmt->run();
      }
    }
    if (!tx.commit().ok()) return;
  }
}

}  // namespace

Result<void> db_mark_pushed_records_synced(const std::vector<PushedMark>& marks) {
  for (size_t begin = 0; begin < marks.size(); begin += kRowsPerTransaction) {
    const size_t end = std::min(marks.size(), begin + kRowsPerTransaction);
    auto marked = with_store_lock([&](sqlite3* db) -> Result<void> {
      size_t stopped = begin;
      auto batch = mark_batch(db, marks, begin, end, stopped);
      if (!batch.ok()) keep_sync_ids(db, marks, stopped);
      return batch;
    });
    if (!marked.ok()) return marked;
  }
  return ok_result();
}

Result<std::vector<bool>> db_store_new_sync_ids(const std::vector<NewSyncId>& ids) {
  std::vector<bool> taken;
  taken.reserve(ids.size());
  for (size_t begin = 0; begin < ids.size(); begin += kRowsPerTransaction) {
    const size_t end = std::min(ids.size(), begin + kRowsPerTransaction);
    std::vector<bool> batch;
    auto stored = with_store_lock([&](sqlite3* db) -> Result<void> {
      sqlite::Transaction tx(db);
      if (auto r = tx.begin(); !r.ok()) return r;
      for (size_t i = begin; i < end; ++i) {
        auto stmt = sqlite::Statement::prepare(
            db, "UPDATE fit_tests SET sync_id = ? WHERE id = ? AND sync_id IS NULL");
        if (!stmt.ok()) return std::move(stmt).error();
        if (auto r = stmt->bind_text(1, ids[i].sync_id); !r.ok()) return r;
        if (auto r = stmt->bind_int64(2, ids[i].id); !r.ok()) return r;
        if (auto r = stmt->run(); !r.ok()) return r;
        batch.push_back(sqlite::changes(db) > 0);
      }
      return tx.commit();
    });
    if (!stored.ok()) return std::move(stored).error();
    taken.insert(taken.end(), batch.begin(), batch.end());
  }
  return taken;
}

Result<uint64_t> db_purge_synced_deletions() {
  return with_store_lock([](sqlite3* db) -> Result<uint64_t> {
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return std::move(r).error();
    // The server has these deletions: a record stored again later is a new one.
    if (auto r = forget_server_records_of(
            db, "SELECT sync_id FROM fit_tests WHERE deleted_at IS NOT NULL AND is_synced = 1");
        !r.ok()) {
      return std::move(r).error();
    }
    auto r =
        sqlite::execute(db, "DELETE FROM fit_tests WHERE deleted_at IS NOT NULL AND is_synced = 1");
    if (!r.ok()) return std::move(r).error();
    const uint64_t purged = sqlite::changes(db);
    if (auto c = tx.commit(); !c.ok()) return std::move(c).error();
    return purged;
  });
}

Result<bool> db_book_names_pending_rows() {
  return with_store_lock([](sqlite3* db) -> Result<bool> {
    return exists_query(
        db,
        "SELECT EXISTS (SELECT 1 FROM fit_tests f JOIN server_records s ON "
        "(s.id_number = f.id_number AND s.test_date = f.test_date AND s.test_time = f.test_time "
        "AND s.last_name = f.last_name) OR s.sync_id = f.sync_id "
        "WHERE f.deleted_at IS NULL AND f.is_synced = 0 "
        "AND (f.sync_id IS NULL OR f.updated_at IS NULL))");
  });
}

Result<int64_t> db_count_unsynced_records() {
  return with_store_lock([](sqlite3* db) {
    return count_query(db, "SELECT COUNT(*) FROM fit_tests WHERE is_synced = 0");
  });
}

Result<int64_t> db_count_synced_records() {
  return with_store_lock([](sqlite3* db) {
    return count_query(db,
                       "SELECT COUNT(*) FROM fit_tests WHERE is_synced = 1 AND deleted_at IS NULL");
  });
}

}  // namespace sealbook
