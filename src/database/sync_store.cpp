// sync_store.cpp keeps the per-row sync columns (sync_id, updated_at, deleted_at, is_synced)
// for the server client's pull, push and status.
//
//   none -> Local [insert_record]          none -> Synced [db_insert_pulled_record]
//   Local -> Synced [db_mark_record_synced] Synced -> Deleted, pending [remove_record]
//   Deleted, pending -> Deleted, confirmed [db_mark_record_synced] -> gone
//   [db_purge_synced_deletions] any with sync_id -> Synced [db_update_record_from_server]  -> gone
//   [db_delete_by_sync_id]

#include <sqlite3.h>

#include <algorithm>

#include "database/record_rows.h"
#include "database/sqlite_statement.h"
#include "database/store.h"

namespace sealbook {

namespace {

constexpr std::string_view kExactDuplicateCount =
    "SELECT COUNT(*) FROM fit_tests WHERE\n"
    "id_number = ? AND test_date = ? AND test_time = ? AND last_name = ?\n"
    "AND first_name = ? AND company = ? AND location = ? AND due_date = ?\n"
    "AND respirator = ? AND manufacturer = ? AND model = ?\n"
    "AND overall_fit_factor = ? AND overall_pass = ?";

const std::string& insert_pulled_sql() {
  static const std::string sql =
      insert_data_fields_sql(", sync_id, updated_at, is_synced", ", ?, ?, 1");
  return sql;
}

const std::string& update_from_server_sql() {
  static const std::string sql = [] {
    std::string s = "UPDATE fit_tests SET ";
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      if (i) s += ", ";
      s += kRecordDataFieldNames[i];
      s += " = ?";
    }
    return s + ", updated_at = ?, is_synced = 1, deleted_at = NULL WHERE sync_id = ?";
  }();
  return sql;
}

Result<int64_t> count_query(sqlite3* db, std::string_view sql) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  return stmt->single_int64();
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

Result<int64_t> db_insert_pulled_record(const FitTestRecord& record, const std::string& sync_id,
                                        const std::string& server_updated_at) {
  return with_store_lock([&](sqlite3* db) -> Result<int64_t> {
    auto duplicate = check_exact_duplicate(db, record);
    if (!duplicate.ok()) return std::move(duplicate).error();
    if (*duplicate) return int64_t{0};
    auto stmt = sqlite::Statement::prepare(db, insert_pulled_sql());
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = bind_data_fields(*stmt, record, 1); !r.ok()) return std::move(r).error();
    constexpr int kAfterData = static_cast<int>(kRecordDataFieldCount) + 1;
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
    constexpr int kAfterData = static_cast<int>(kRecordDataFieldCount) + 1;
    if (auto r = stmt->bind_text(kAfterData, server_updated_at); !r.ok()) return r;
    if (auto r = stmt->bind_text(kAfterData + 1, sync_id); !r.ok()) return r;
    return stmt->run();
  });
}

Result<void> db_delete_by_sync_id(const std::string& sync_id) {
  return with_store_lock([&](sqlite3* db) {
    return run_with_texts(db, "DELETE FROM fit_tests WHERE sync_id = ?", {sync_id});
  });
}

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

Result<void> db_mark_live_record_synced(int64_t id, const std::string& sync_id) {
  return db_mark_pushed_record_synced(id, sync_id, std::nullopt);
}

namespace {

// Marks per transaction: a commit per row waits for the disk each time (10,000 marks took 18 s),
// one per thousand keeps the store lock free for other users between batches.
constexpr size_t kMarkBatchRows = 1000;

// The push's mark of one row. The CASE reads the row as it was before this update: its own
// sync id, not ?1.
Result<void> mark_pushed(sqlite3* db, const PushedMark& mark) {
  auto stmt = sqlite::Statement::prepare(
      db,
      "UPDATE fit_tests SET sync_id = ?1, "
      "is_synced = CASE WHEN deleted_at IS NULL OR sync_id = ?3 THEN 1 ELSE is_synced END, "
      "updated_at = CASE WHEN deleted_at IS NULL OR sync_id = ?3 THEN datetime('now') "
      "ELSE updated_at END "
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
  for (size_t i = begin; i < end; ++i) {
    if (auto r = mark_pushed(db, marks[i]); !r.ok()) {
      if (tx.is_open() && tx.commit().ok()) stopped = i;
      return r;
    }
  }
  return tx.commit();
}

// Gives the rows of marks[from, end) the server's sync id and nothing else, so they stay
// pending; a row whose write fails (its sync id held by another row) keeps what it had.
void keep_sync_ids(sqlite3* db, const std::vector<PushedMark>& marks, size_t from) {
  for (size_t begin = from; begin < marks.size(); begin += kMarkBatchRows) {
    const size_t end = std::min(marks.size(), begin + kMarkBatchRows);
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

Result<void> db_mark_pushed_record_synced(int64_t id, const std::string& sync_id,
                                          const std::optional<std::string>& sent_deletion) {
  return with_store_lock(
      [&](sqlite3* db) { return mark_pushed(db, PushedMark{id, sync_id, sent_deletion}); });
}

Result<void> db_mark_pushed_records_synced(const std::vector<PushedMark>& marks) {
  for (size_t begin = 0; begin < marks.size(); begin += kMarkBatchRows) {
    const size_t end = std::min(marks.size(), begin + kMarkBatchRows);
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

Result<uint64_t> db_purge_synced_deletions() {
  return with_store_lock([](sqlite3* db) -> Result<uint64_t> {
    auto r =
        sqlite::execute(db, "DELETE FROM fit_tests WHERE deleted_at IS NOT NULL AND is_synced = 1");
    if (!r.ok()) return std::move(r).error();
    return sqlite::changes(db);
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
