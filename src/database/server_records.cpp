// server_records: what this device knows of the server's records, so that a record stored again
// after a Clear or a replacing restore is sent as the server's record, and no pull brings back
// what those removed.
#include "database/server_records.h"

#include <sqlite3.h>

#include "database/record_rows.h"
#include "database/schema.h"
#include "database/store.h"
#include "util/crypto.h"

namespace sealbook {

namespace {

constexpr std::string_view kNoteSql =
    "INSERT INTO server_records (sync_id, id_number, test_date, test_time, last_name, "
    "fields_digest) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(sync_id) DO UPDATE SET "
    "id_number = excluded.id_number, test_date = excluded.test_date, "
    "test_time = excluded.test_time, last_name = excluded.last_name, "
    "fields_digest = excluded.fields_digest";

Result<void> bind_entry(sqlite::Statement& stmt, const std::string& sync_id,
                        const FitTestRecord& record) {
  const std::string digest = record_fields_digest(record);
  const std::string_view values[] = {sync_id,          record.id_number, record.test_date,
                                     record.test_time, record.last_name, digest};
  int at = 1;
  for (auto value : values) {
    if (auto r = stmt.bind_text(at++, value); !r.ok()) return r;
  }
  return ok_result();
}

}  // namespace

std::string record_fields_digest(const FitTestRecord& record) {
  // Each field with its length before it, so no two lists of fields read as one text.
  std::string text;
  for (auto field : kRecordDataFields) {
    const std::string& value = record.*field;
    text += std::to_string(value.size());
    text += ':';
    text += value;
  }
  return crypto::sha256_hex(text);
}

Result<ServerRecordBook> ServerRecordBook::prepare(sqlite3* db) {
  auto note = sqlite::Statement::prepare(db, kNoteSql);
  if (!note.ok()) return std::move(note).error();
  auto note_held = sqlite::Statement::prepare(db, std::string(kNoteSql) + ", removed_here = 0");
  if (!note_held.ok()) return std::move(note_held).error();
  auto forget = sqlite::Statement::prepare(db, kForgetServerRecordSql);
  if (!forget.ok()) return std::move(forget).error();
  auto removed = sqlite::Statement::prepare(
      db, "SELECT COUNT(*) FROM server_records WHERE sync_id = ? AND removed_here = 1");
  if (!removed.ok()) return std::move(removed).error();
  auto unmark = sqlite::Statement::prepare(
      db, "UPDATE server_records SET removed_here = 0 WHERE sync_id = ?");
  if (!unmark.ok()) return std::move(unmark).error();
  return ServerRecordBook(std::move(*note), std::move(*note_held), std::move(*forget),
                          std::move(*removed), std::move(*unmark));
}

Result<void> ServerRecordBook::note(const std::string& sync_id, const FitTestRecord& record,
                                    bool held_here) {
  auto& stmt = held_here ? note_held_ : note_;
  rewind(stmt);
  if (auto r = bind_entry(stmt, sync_id, record); !r.ok()) return r;
  return stmt.run();
}

Result<void> ServerRecordBook::forget(std::string_view sync_id) {
  rewind(forget_);
  if (auto r = forget_.bind_text(1, sync_id); !r.ok()) return r;
  return forget_.run();
}

Result<bool> ServerRecordBook::removed_here(const std::string& sync_id) {
  rewind(removed_);
  if (auto r = removed_.bind_text(1, sync_id); !r.ok()) return std::move(r).error();
  auto count = removed_.single_int64();
  rewind(removed_);
  if (!count.ok()) return std::move(count).error();
  return *count > 0;
}

Result<void> ServerRecordBook::clear_removed_mark(const std::string& sync_id) {
  rewind(unmark_);
  if (auto r = unmark_.bind_text(1, sync_id); !r.ok()) return r;
  return unmark_.run();
}

Result<void> forget_server_records_of(sqlite3* db, std::string_view select_sync_ids) {
  return sqlite::execute(db, "DELETE FROM server_records WHERE sync_id IN (" +
                                 std::string(select_sync_ids) + ")");
}

Result<void> make_server_records(sqlite3* db) {
  if (sqlite::Statement::prepare(db, schema::kServerRecordsProbe).ok()) return ok_result();
  sqlite::Transaction tx(db);
  if (auto r = tx.begin(); !r.ok()) return r;
  for (std::string_view step : schema::kCreateServerRecords) {
    if (auto r = sqlite::execute(db, step); !r.ok()) return r;
  }
  auto confirmed = sqlite::Statement::prepare(
      db,
      "SELECT * FROM fit_tests WHERE sync_id IS NOT NULL AND "
      "(is_synced = 1 OR updated_at IS NOT NULL)");
  if (!confirmed.ok()) return std::move(confirmed).error();
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  const RecordColumns columns(confirmed->get());
  for (;;) {
    auto row = confirmed->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    auto record = row_to_record(confirmed->get(), columns);
    if (!record.ok() || !record->sync_id) continue;  // unreadable: the sync sees it the same way
    if (auto r = book->note(*record->sync_id, *record, true); !r.ok()) return r;
  }
  // An earlier build's ask for a reading from the start after a Clear: what it would bring
  // back is what the Clear removed.
  if (auto r = sqlite::execute(db, "DELETE FROM sync_state WHERE key = 'pull_from_start'"); !r.ok())
    return r;
  return tx.commit();
}

Result<void> mark_held_server_records_removed(sqlite3* db) {
  return sqlite::execute(db,
                         "UPDATE server_records SET removed_here = 1 WHERE sync_id IN "
                         "(SELECT sync_id FROM fit_tests WHERE sync_id IS NOT NULL)");
}

Result<void> db_note_server_records(const std::vector<ServerWrite>& live,
                                    const std::vector<std::string>& deleted) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return r;
    auto book = ServerRecordBook::prepare(db);
    if (!book.ok()) return std::move(book).error();
    for (const auto& write : live) {
      if (auto r = book->note(*write.sync_id, *write.record, false); !r.ok()) return r;
    }
    for (const auto& sync_id : deleted) {
      if (auto r = book->forget(sync_id); !r.ok()) return r;
    }
    return tx.commit();
  });
}

namespace {

constexpr size_t kTakeBatchRows = 1000;

// A row still to be pushed whose sync id, if any, the server never confirmed.
bool unconfirmed_pending(const FitTestRecord& r) {
  return r.id && !r.deleted_at && r.is_synced.value_or(0) == 0 &&
         (!r.sync_id || !r.updated_at);
}

struct TakeStatements {
  sqlite::Statement entry;  // the known record under a sync id
  sqlite::Statement same;   // a known record with the key and digest that no row holds
  sqlite::Statement take;   // the row's new sync id, while the row is as it was read
  ServerRecordBook book;
};

Result<TakeStatements> prepare_take(sqlite3* db) {
  auto entry = sqlite::Statement::prepare(
      db,
      "SELECT id_number, test_date, test_time, last_name, fields_digest FROM server_records "
      "WHERE sync_id = ?");
  if (!entry.ok()) return std::move(entry).error();
  auto same = sqlite::Statement::prepare(
      db,
      "SELECT sync_id FROM server_records WHERE id_number = ? AND test_date = ? AND "
      "test_time = ? AND last_name = ? AND fields_digest = ? AND NOT EXISTS "
      "(SELECT 1 FROM fit_tests WHERE fit_tests.sync_id = server_records.sync_id) "
      "ORDER BY sync_id LIMIT 1");
  if (!same.ok()) return std::move(same).error();
  auto take = sqlite::Statement::prepare(
      db,
      "UPDATE fit_tests SET sync_id = ? WHERE id = ? AND sync_id IS ? AND updated_at IS NULL "
      "AND is_synced = 0 AND deleted_at IS NULL");
  if (!take.ok()) return std::move(take).error();
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  return TakeStatements{std::move(*entry), std::move(*same), std::move(*take), std::move(*book)};
}

// The sync id `record` is to be sent under, when it should change; nullopt to keep its own.
Result<std::optional<std::string>> sync_id_to_take(TakeStatements& s, const FitTestRecord& r) {
  const std::string digest = record_fields_digest(r);
  const std::string_view key[] = {r.id_number, r.test_date, r.test_time, r.last_name, digest};
  bool names_another = false;
  if (r.sync_id) {
    rewind(s.entry);
    if (auto b = s.entry.bind_text(1, *r.sync_id); !b.ok()) return std::move(b).error();
    auto row = s.entry.step();
    if (!row.ok()) return std::move(row).error();
    if (*row) {
      bool same = true;
      for (int i = 0; i < 5; ++i) same = same && s.entry.column_text(i) == key[i];
      if (same) return std::optional<std::string>();
      names_another = true;
    }
    rewind(s.entry);
  }
  rewind(s.same);
  for (int i = 0; i < 5; ++i) {
    if (auto b = s.same.bind_text(i + 1, key[i]); !b.ok()) return std::move(b).error();
  }
  auto row = s.same.step();
  if (!row.ok()) return std::move(row).error();
  if (*row) {
    std::string known(s.same.column_text(0));
    rewind(s.same);
    return std::optional<std::string>(std::move(known));
  }
  rewind(s.same);
  if (names_another) return std::optional<std::string>(crypto::uuid_v4());
  return std::optional<std::string>();
}

}  // namespace

Result<void> db_take_known_sync_ids(std::vector<FitTestRecord>& records) {
  std::vector<FitTestRecord*> candidates;
  for (auto& record : records) {
    if (unconfirmed_pending(record)) candidates.push_back(&record);
  }
  for (size_t begin = 0; begin < candidates.size(); begin += kTakeBatchRows) {
    const size_t end = std::min(candidates.size(), begin + kTakeBatchRows);
    std::vector<std::pair<FitTestRecord*, std::string>> taken;
    auto done = with_store_lock([&](sqlite3* db) -> Result<void> {
      sqlite::Transaction tx(db);
      if (auto r = tx.begin(); !r.ok()) return r;
      auto s = prepare_take(db);
      if (!s.ok()) return std::move(s).error();
      for (size_t i = begin; i < end; ++i) {
        FitTestRecord& record = *candidates[i];
        auto next = sync_id_to_take(*s, record);
        if (!next.ok()) return std::move(next).error();
        if (!*next) continue;
        rewind(s->take);
        if (auto b = s->take.bind_text(1, **next); !b.ok()) return b;
        if (auto b = s->take.bind_int64(2, *record.id); !b.ok()) return b;
        if (record.sync_id) {
          if (auto b = s->take.bind_text(3, *record.sync_id); !b.ok()) return b;
        } else {
          sqlite3_bind_null(s->take.get(), 3);
        }
        if (auto r = s->take.run(); !r.ok()) return r;
        if (sqlite::changes(db) == 0) continue;  // changed meanwhile: sent as it is now, later
        if (auto r = s->book.clear_removed_mark(**next); !r.ok()) return r;
        taken.emplace_back(&record, std::move(**next));
      }
      return tx.commit();
    });
    if (!done.ok()) return done;
    for (auto& [record, sync_id] : taken) record->sync_id = std::move(sync_id);
  }
  return ok_result();
}

}  // namespace sealbook
