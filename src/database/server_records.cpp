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
    "fields_digest, fields) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(sync_id) DO UPDATE SET "
    "id_number = excluded.id_number, test_date = excluded.test_date, "
    "test_time = excluded.test_time, last_name = excluded.last_name, "
    "fields_digest = excluded.fields_digest, fields = excluded.fields";

Result<void> bind_entry(sqlite::Statement& stmt, const std::string& sync_id,
                        const FitTestRecord& record) {
  const std::string fields = record_fields_text(record);
  const std::string digest = crypto::sha256_hex(fields);
  const std::string_view values[] = {sync_id,          record.id_number, record.test_date,
                                     record.test_time, record.last_name, digest,
                                     fields};
  int at = 1;
  for (auto value : values) {
    if (auto r = stmt.bind_text(at++, value); !r.ok()) return r;
  }
  return ok_result();
}

// The book's copy of the record whose `fields` and `fields_digest` stand in columns `at` and
// `at + 1` of the current row, when it is the same record as `row` (whose digest is
// `row_digest`): its own fields, or, for an entry kept without them, the row's.
std::optional<FitTestRecord> same_copy(const sqlite::Statement& stmt, int at,
                                       const FitTestRecord& row, std::string_view row_digest) {
  if (stmt.column_type(at) != SQLITE_TEXT) {
    if (stmt.column_text(at + 1) != row_digest) return std::nullopt;
    return row;
  }
  FitTestRecord copy;
  if (!read_record_fields_text(stmt.column_text(at), copy)) return std::nullopt;
  if (!is_same_record(row, copy)) return std::nullopt;
  return copy;
}

}  // namespace

std::string record_fields_text(const FitTestRecord& record) {
  std::string text;
  for (auto field : kRecordDataFields) {
    const std::string& value = record.*field;
    text += std::to_string(value.size());
    text += ':';
    text += value;
  }
  return text;
}

bool read_record_fields_text(std::string_view text, FitTestRecord& into) {
  size_t at = 0;
  for (auto field : kRecordDataFields) {
    size_t length = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
      length = length * 10 + static_cast<size_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || at >= text.size() || text[at] != ':') return false;
    ++at;
    if (length > text.size() - at) return false;
    into.*field = std::string(text.substr(at, length));
    at += length;
  }
  return at == text.size();
}

std::string record_fields_digest(const FitTestRecord& record) {
  return crypto::sha256_hex(record_fields_text(record));
}

Result<UnheldSameRecord> UnheldSameRecord::prepare(sqlite3* db) {
  auto stmt = sqlite::Statement::prepare(
      db,
      "SELECT sync_id, fields, fields_digest FROM server_records WHERE id_number = ? AND "
      "test_date = ? AND test_time = ? AND last_name = ? AND NOT EXISTS "
      "(SELECT 1 FROM fit_tests WHERE fit_tests.sync_id = server_records.sync_id) "
      "ORDER BY sync_id");
  if (!stmt.ok()) return std::move(stmt).error();
  return UnheldSameRecord(std::move(*stmt));
}

Result<std::optional<KnownServerRecord>> UnheldSameRecord::find(const FitTestRecord& row) {
  rewind(stmt_);
  const std::string_view key[] = {row.id_number, row.test_date, row.test_time, row.last_name};
  for (int i = 0; i < 4; ++i) {
    if (auto b = stmt_.bind_text(i + 1, key[i]); !b.ok()) return std::move(b).error();
  }
  const std::string digest = record_fields_digest(row);
  std::optional<KnownServerRecord> found;
  for (;;) {
    auto step = stmt_.step();
    if (!step.ok()) {
      rewind(stmt_);
      return std::move(step).error();
    }
    if (!*step) break;
    auto copy = same_copy(stmt_, 1, row, digest);
    if (!copy) continue;
    const bool exact = stmt_.column_text(2) == digest;
    if (exact || !found) found = KnownServerRecord{std::string(stmt_.column_text(0)), *copy};
    if (exact) break;
  }
  rewind(stmt_);
  return found;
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
  auto known = sqlite::Statement::prepare(
      db, "SELECT EXISTS (SELECT 1 FROM server_records WHERE sync_id = ?)");
  if (!known.ok()) return std::move(known).error();
  return ServerRecordBook(std::move(*note), std::move(*note_held), std::move(*forget),
                          std::move(*removed), std::move(*unmark), std::move(*known));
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

Result<bool> ServerRecordBook::knows(const std::string& sync_id) {
  rewind(known_);
  if (auto r = known_.bind_text(1, sync_id); !r.ok()) return std::move(r).error();
  auto found = known_.single_int64();
  rewind(known_);
  if (!found.ok()) return std::move(found).error();
  return *found != 0;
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

namespace {

// Calls `each` with every readable row whose sync id the server confirmed (synced, pulled, or
// deleted after either); an unreadable row is passed over, as the sync sees it.
template <typename Each>
Result<void> for_each_confirmed_row(sqlite3* db, Each&& each) {
  auto confirmed = sqlite::Statement::prepare(
      db,
      "SELECT * FROM fit_tests WHERE sync_id IS NOT NULL AND "
      "(is_synced = 1 OR updated_at IS NOT NULL)");
  if (!confirmed.ok()) return std::move(confirmed).error();
  const RecordColumns columns(confirmed->get());
  for (;;) {
    auto row = confirmed->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return ok_result();
    auto record = row_to_record(confirmed->get(), columns);
    if (!record.ok() || !record->sync_id) continue;
    if (auto r = each(*record); !r.ok()) return r;
  }
}

// A book of an earlier build, which kept a digest of each record's fields only, gets the fields
// of the records that rows hold with those very fields.
Result<void> add_server_record_fields(sqlite3* db) {
  sqlite::Transaction tx(db);
  if (auto r = tx.begin(); !r.ok()) return r;
  if (auto r = sqlite::execute(db, schema::kAddServerRecordFields); !r.ok()) return r;
  auto fill = sqlite::Statement::prepare(
      db,
      "UPDATE server_records SET fields = ? WHERE sync_id = ? AND fields_digest = ? AND "
      "fields IS NULL");
  if (!fill.ok()) return std::move(fill).error();
  auto filled = for_each_confirmed_row(db, [&](const FitTestRecord& record) -> Result<void> {
    const std::string fields = record_fields_text(record);
    rewind(*fill);
    if (auto r = fill->bind_text(1, fields); !r.ok()) return r;
    if (auto r = fill->bind_text(2, *record.sync_id); !r.ok()) return r;
    if (auto r = fill->bind_text(3, crypto::sha256_hex(fields)); !r.ok()) return r;
    return fill->run();
  });
  if (!filled.ok()) return filled;
  return tx.commit();
}

}  // namespace

Result<void> make_server_records(sqlite3* db) {
  if (sqlite::Statement::prepare(db, schema::kServerRecordsProbe).ok()) {
    if (sqlite::Statement::prepare(db, schema::kServerRecordFieldsProbe).ok()) return ok_result();
    return add_server_record_fields(db);
  }
  sqlite::Transaction tx(db);
  if (auto r = tx.begin(); !r.ok()) return r;
  for (std::string_view step : schema::kCreateServerRecords) {
    if (auto r = sqlite::execute(db, step); !r.ok()) return r;
  }
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  auto noted = for_each_confirmed_row(db, [&](const FitTestRecord& record) {
    return book->note(*record.sync_id, record, true);
  });
  if (!noted.ok()) return noted;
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
  sqlite::Statement entry;  // the book's copy under a sync id
  UnheldSameRecord same;
  sqlite::Statement take;   // the row becomes the server's record, while it is as it was read
  ServerRecordBook book;
};

const std::string& take_known_sql() {
  // ?50: the row is the server's copy (synced, confirmed now); ?52: its sync id as read.
  static const std::string sql = update_data_fields_sql(
      ", sync_id = ?49, is_synced = ?50, updated_at = CASE WHEN ?50 = 1 THEN datetime('now') "
      "END WHERE id = ?51 AND sync_id IS ?52 AND updated_at IS NULL AND is_synced = 0 AND "
      "deleted_at IS NULL");
  return sql;
}

Result<TakeStatements> prepare_take(sqlite3* db) {
  auto entry = sqlite::Statement::prepare(
      db, "SELECT sync_id, fields, fields_digest FROM server_records WHERE sync_id = ?");
  if (!entry.ok()) return std::move(entry).error();
  auto same = UnheldSameRecord::prepare(db);
  if (!same.ok()) return std::move(same).error();
  auto take = sqlite::Statement::prepare(db, take_known_sql());
  if (!take.ok()) return std::move(take).error();
  auto book = ServerRecordBook::prepare(db);
  if (!book.ok()) return std::move(book).error();
  return TakeStatements{std::move(*entry), std::move(*same), std::move(*take), std::move(*book)};
}

// What a row becomes before it is sent: the server's record under `sync_id`. A copy of a
// record the book knows takes the book's fields whole and is `synced`: no command edits a
// record, so a copy stored again is never newer than the server's, and nothing of it is sent.
struct Taking {
  std::string sync_id;
  FitTestRecord joined;
  bool synced = false;
};

Taking take_copy(const FitTestRecord& row, std::string sync_id, const FitTestRecord& copy) {
  Taking taking{std::move(sync_id), row, true};
  for (auto field : kRecordDataFields) taking.joined.*field = copy.*field;
  return taking;
}

// What `r` is to become, when it should change; nullopt to send it as it is.
Result<std::optional<Taking>> what_to_take(TakeStatements& s, const FitTestRecord& r) {
  bool names_another = false;
  if (r.sync_id) {
    rewind(s.entry);
    if (auto b = s.entry.bind_text(1, *r.sync_id); !b.ok()) return std::move(b).error();
    auto row = s.entry.step();
    if (!row.ok()) return std::move(row).error();
    if (*row) {
      auto copy = same_copy(s.entry, 1, r, record_fields_digest(r));
      rewind(s.entry);
      if (copy) return std::optional(take_copy(r, *r.sync_id, *copy));
      names_another = true;
    }
    rewind(s.entry);
  }
  auto known = s.same.find(r);
  if (!known.ok()) return std::move(known).error();
  if (*known) return std::optional(take_copy(r, std::move((*known)->sync_id), (*known)->record));
  if (names_another) return std::optional(Taking{crypto::uuid_v4(), r, false});
  return std::optional<Taking>();
}

// Writes `taking` over the row, unless the row changed since it was read; whether it did.
Result<bool> write_taking(sqlite3* db, TakeStatements& s, const FitTestRecord& row,
                          const Taking& taking) {
  rewind(s.take);
  if (auto b = bind_data_fields(s.take, taking.joined, 1); !b.ok()) return std::move(b).error();
  if (auto b = s.take.bind_text(49, taking.sync_id); !b.ok()) return std::move(b).error();
  if (auto b = s.take.bind_int64(50, taking.synced ? 1 : 0); !b.ok()) return std::move(b).error();
  if (auto b = s.take.bind_int64(51, *row.id); !b.ok()) return std::move(b).error();
  if (row.sync_id) {
    if (auto b = s.take.bind_text(52, *row.sync_id); !b.ok()) return std::move(b).error();
  } else {
    sqlite3_bind_null(s.take.get(), 52);
  }
  if (auto r = s.take.run(); !r.ok()) return std::move(r).error();
  if (sqlite::changes(db) == 0) return false;
  if (auto r = s.book.clear_removed_mark(taking.sync_id); !r.ok()) return std::move(r).error();
  return true;
}

}  // namespace

Result<void> db_take_known_sync_ids(std::vector<FitTestRecord>& records) {
  std::vector<FitTestRecord*> candidates;
  for (auto& record : records) {
    if (unconfirmed_pending(record)) candidates.push_back(&record);
  }
  for (size_t begin = 0; begin < candidates.size(); begin += kTakeBatchRows) {
    const size_t end = std::min(candidates.size(), begin + kTakeBatchRows);
    std::vector<std::pair<FitTestRecord*, Taking>> taken;
    auto done = with_store_lock([&](sqlite3* db) -> Result<void> {
      sqlite::Transaction tx(db);
      if (auto r = tx.begin(); !r.ok()) return r;
      auto s = prepare_take(db);
      if (!s.ok()) return std::move(s).error();
      for (size_t i = begin; i < end; ++i) {
        FitTestRecord& record = *candidates[i];
        auto next = what_to_take(*s, record);
        if (!next.ok()) return std::move(next).error();
        if (!*next) continue;
        auto written = write_taking(db, *s, record, **next);
        if (!written.ok()) return std::move(written).error();
        // Changed meanwhile: sent as it is now, later.
        if (*written) taken.emplace_back(&record, std::move(**next));
      }
      return tx.commit();
    });
    if (!done.ok()) return done;
    for (auto& [record, taking] : taken) {
      for (auto field : kRecordDataFields) record->*field = std::move(taking.joined.*field);
      record->sync_id = std::move(taking.sync_id);
      if (taking.synced) record->is_synced = 1;
    }
  }
  return ok_result();
}

}  // namespace sealbook
