// record_queries.cpp reads, pages, deletes and restores fit-test records.
// Newest first everywhere means created_at DESC, then id DESC: a CSV import stores many rows in
// one second, and without the second key pages would repeat or skip rows.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include "database/record_rows.h"
#include "database/server_records.h"
#include "database/sqlite_statement.h"
#include "database/store.h"
#include "util/numeric.h"
#include "util/text.h"

namespace sealbook {

namespace {

constexpr std::string_view kLiveOnly = "WHERE deleted_at IS NULL";
constexpr std::string_view kSearchFilter =
    "WHERE deleted_at IS NULL AND (id_number LIKE ? OR last_name LIKE ? OR first_name LIKE ? OR "
    "company LIKE ? OR location LIKE ? OR respirator LIKE ? OR manufacturer LIKE ? OR model LIKE "
    "?)";
constexpr int kSearchColumnCount = 8;
constexpr uint32_t kAllRecordsPageSize = 10000;

AppError record_not_found(int64_t id) {
  return AppError::not_found("Record " + std::to_string(id) + " not found");
}

// Newest first, as SQLite orders "created_at DESC, id DESC" (NULL sorts last in DESC), for
// records and for the cursor's order keys alike.
template <typename Row>
bool newer_first(const Row& a, const Row& b) {
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

// The rows of an id list are looked up by id: without NOT INDEXED the planner walks the whole
// live index (its order matches the ORDER BY) and tests every live row against the list.
constexpr std::string_view kListedLiveRows = "SELECT * FROM fit_tests NOT INDEXED WHERE deleted_at IS NULL";
constexpr std::string_view kListedOrderKeys =
    "SELECT id, created_at FROM fit_tests NOT INDEXED WHERE deleted_at IS NULL";
constexpr size_t kCursorChunk = 1000;

// What the newest-first order looks at. A created_at that is neither text nor NULL sorts as
// NULL here; row_to_record leaves such a row out when its chunk is read.
struct OrderKey {
  int64_t id = 0;
  std::optional<std::string> created_at;
};

// How many ids one IN list may carry on this connection.
size_t id_list_limit(sqlite3* db) {
  return static_cast<size_t>(std::max(1, sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
}

// Each id once, in the order of first appearance: a repeated id yields its record once, also
// when the repeats land in different chunks.
std::vector<int64_t> unique_ids(const std::vector<int64_t>& ids) {
  std::vector<int64_t> unique;
  unique.reserve(ids.size());
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  return unique;
}

// `head` + " AND id IN (?, ...) ORDER BY created_at DESC, id DESC" with the n ids bound.
Result<sqlite::Statement> prepare_id_list(sqlite3* db, std::string_view head, const int64_t* ids,
                                          size_t n) {
  std::string marks;
  marks.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) marks += i ? ", ?" : "?";
  auto stmt = sqlite::Statement::prepare(
      db, std::string(head) + " AND id IN (" + marks + ") ORDER BY created_at DESC, id DESC");
  if (!stmt.ok()) return std::move(stmt).error();
  for (size_t i = 0; i < n; ++i) {
    if (auto r = stmt->bind_int64(static_cast<int>(i + 1), ids[i]); !r.ok()) {
      return std::move(r).error();
    }
  }
  return std::move(stmt).value();
}

// The live rows of the listed ids, newest first, each id once: read one IN list at a time by
// `read_list` (a prepared statement to rows that carry id and created_at), in SQL's order
// within a list and, across lists, in that order restored by a stable sort.
template <typename Row, typename ReadList>
Result<std::vector<Row>> select_listed(sqlite3* db, const std::vector<int64_t>& ids,
                                       std::string_view head, ReadList read_list) {
  const std::vector<int64_t> unique = unique_ids(ids);
  const size_t limit = id_list_limit(db);
  std::vector<Row> rows;
  for (size_t start = 0; start < unique.size(); start += limit) {
    size_t n = std::min(limit, unique.size() - start);
    auto stmt = prepare_id_list(db, head, unique.data() + start, n);
    if (!stmt.ok()) return std::move(stmt).error();
    auto chunk = read_list(*stmt);
    if (!chunk.ok()) return std::move(chunk).error();
    if (rows.empty()) {
      rows = std::move(*chunk);
    } else {
      for (auto& row : *chunk) rows.push_back(std::move(row));
    }
  }
  if (unique.size() > limit) std::stable_sort(rows.begin(), rows.end(), newer_first<Row>);
  return rows;
}

// ceil(total / page_size) in double precision, saturated into uint32: 0/0 gives 0 and
// n/0 (n > 0) gives the maximum, as the division would; spelled out so no division by zero runs.
uint32_t total_page_count(int64_t total, uint32_t page_size) {
  if (page_size == 0) return total > 0 ? UINT32_MAX : 0;
  return numeric::saturate_to<uint32_t>(std::ceil(static_cast<double>(total) / page_size));
}

}  // namespace

// ---- Search and count ----

Result<int64_t> count_records(sqlite3* db) {
  auto stmt =
      sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM fit_tests WHERE deleted_at IS NULL");
  if (!stmt.ok()) return std::move(stmt).error();
  return stmt->single_int64();
}

Result<RecordsPage> search_records(sqlite3* db, uint32_t page, uint32_t page_size,
                                   const std::optional<std::string>& search) {
  const bool filtered = search.has_value() && !text::trim(*search).empty();
  const std::string_view where = filtered ? kSearchFilter : kLiveOnly;
  const std::string pattern = filtered ? "%" + *search + "%" : std::string();
  const int text_params = filtered ? kSearchColumnCount : 0;

  RecordsPage result;
  result.page = page;
  result.page_size = page_size;

  auto count =
      sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM fit_tests " + std::string(where));
  if (!count.ok()) return std::move(count).error();
  for (int i = 1; i <= text_params; ++i) {
    if (auto r = count->bind_text(i, pattern); !r.ok()) return std::move(r).error();
  }
  auto total = count->single_int64();
  if (!total.ok()) return std::move(total).error();
  result.total = *total;

  auto rows =
      sqlite::Statement::prepare(db, "SELECT * FROM fit_tests " + std::string(where) +
                                         " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?");
  if (!rows.ok()) return std::move(rows).error();
  for (int i = 1; i <= text_params; ++i) {
    if (auto r = rows->bind_text(i, pattern); !r.ok()) return std::move(r).error();
  }
  if (auto r = rows->bind_int64(text_params + 1, page_size); !r.ok()) return std::move(r).error();
  if (auto r = rows->bind_int64(text_params + 2, numeric::page_offset(page, page_size)); !r.ok()) {
    return std::move(r).error();
  }
  // The page holds at most page_size of the rows after the offset.
  const int64_t after_offset =
      std::max<int64_t>(0, result.total - numeric::page_offset(page, page_size));
  const auto expected = static_cast<size_t>(std::min<int64_t>(after_offset, page_size));
  auto records = read_record_rows(*rows, ListReadRule::kEndOnStepError, expected);
  if (!records.ok()) return std::move(records).error();
  result.records = std::move(records).value();

  result.total_pages = total_page_count(result.total, page_size);
  return result;
}

Result<RecordsPage> db_search_records(uint32_t page, uint32_t page_size,
                                      const std::optional<std::string>& search) {
  return with_store_lock([&](sqlite3* db) { return search_records(db, page, page_size, search); });
}

Result<std::vector<FitTestRecord>> db_get_all_records_page() {
  auto page = db_search_records(1, kAllRecordsPageSize, std::nullopt);
  if (!page.ok()) return std::move(page).error();
  return std::move(page->records);
}

Result<int64_t> db_count_records() {
  return with_store_lock(count_records);
}

// ---- Lookup and selection ----

Result<FitTestRecord> select_record_by_id(sqlite3* db, int64_t id) {
  auto stmt = sqlite::Statement::prepare(db, "SELECT * FROM fit_tests WHERE id = ?");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_int64(1, id); !r.ok()) return std::move(r).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return record_not_found(id);
  return row_to_record(stmt->get());
}

Result<std::vector<FitTestRecord>> select_all_records(sqlite3* db) {
  auto stmt = sqlite::Statement::prepare(
      db, "SELECT * FROM fit_tests WHERE deleted_at IS NULL ORDER BY created_at DESC, id DESC");
  if (!stmt.ok()) return std::move(stmt).error();
  return read_record_rows(*stmt, ListReadRule::kFailOnStepError);
}

Result<std::vector<FitTestRecord>> select_records_by_ids(sqlite3* db,
                                                         const std::vector<int64_t>& ids) {
  if (ids.empty()) return std::vector<FitTestRecord>{};
  return select_listed<FitTestRecord>(db, ids, kListedLiveRows, [](sqlite::Statement& stmt) {
    return read_record_rows(stmt, ListReadRule::kFailOnStepError);
  });
}

Result<FitTestRecord> db_get_record(int64_t id) {
  return with_store_lock([&](sqlite3* db) { return select_record_by_id(db, id); });
}

Result<std::vector<FitTestRecord>> db_get_records_by_ids(const std::vector<int64_t>& ids) {
  return with_store_lock([&](sqlite3* db) { return select_records_by_ids(db, ids); });
}

Result<std::vector<FitTestRecord>> db_get_export_records(
    const std::optional<std::vector<int64_t>>& ids) {
  return with_store_lock([&](sqlite3* db) {
    if (ids && !ids->empty()) return select_records_by_ids(db, *ids);
    return select_all_records(db);
  });
}

Result<std::vector<FitTestRecord>> db_get_all_records() {
  return with_store_lock(select_all_records);
}

// ---- Cursor ----

namespace {

Result<std::vector<int64_t>> ordered_live_ids(sqlite3* db) {
  auto stmt = sqlite::Statement::prepare(
      db, "SELECT id FROM fit_tests WHERE deleted_at IS NULL ORDER BY created_at DESC, id DESC");
  if (!stmt.ok()) return std::move(stmt).error();
  std::vector<int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return ids;
    ids.push_back(stmt->column_int64(0));
  }
}

// The rows of kListedOrderKeys as order keys.
Result<std::vector<OrderKey>> read_order_keys(sqlite::Statement& stmt) {
  std::vector<OrderKey> keys;
  for (;;) {
    auto row = stmt.step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return keys;
    OrderKey key{stmt.column_int64(0), std::nullopt};
    if (stmt.column_type(1) == SQLITE_TEXT) key.created_at = std::string(stmt.column_text(1));
    keys.push_back(std::move(key));
  }
}

// The order select_records_by_ids gives the listed ids, from their order keys alone: the
// records are read a chunk at a time later.
Result<std::vector<int64_t>> ordered_listed_ids(sqlite3* db, const std::vector<int64_t>& ids) {
  auto keys = select_listed<OrderKey>(db, ids, kListedOrderKeys, read_order_keys);
  if (!keys.ok()) return std::move(keys).error();
  std::vector<int64_t> order;
  order.reserve(keys->size());
  for (const auto& key : *keys) order.push_back(key.id);
  return order;
}

// The records of the next ids of `order` from `at`, at most one chunk; `at` moves past them.
Result<std::vector<FitTestRecord>> read_chunk(sqlite3* db, const std::vector<int64_t>& order,
                                              size_t& at) {
  const size_t n = std::min({kCursorChunk, id_list_limit(db), order.size() - at});
  auto stmt = prepare_id_list(db, kListedLiveRows, order.data() + at, n);
  if (!stmt.ok()) return std::move(stmt).error();
  auto rows = read_record_rows(*stmt, ListReadRule::kFailOnStepError);
  if (rows.ok()) at += n;
  return rows;
}

}  // namespace

Result<RecordCursor> RecordCursor::start(sqlite3* db, Result<std::vector<int64_t>> order) {
  if (!order.ok()) return std::move(order).error();
  RecordCursor cursor(std::move(*order));
  // The first chunk under the opening's hold: a selection of one chunk is read as one unit,
  // before the caller touches any file.
  if (cursor.order_.empty()) return cursor;
  auto chunk = read_chunk(db, cursor.order_, cursor.unread_);
  if (!chunk.ok()) return std::move(chunk).error();
  cursor.chunk_ = std::move(*chunk);
  return cursor;
}

Result<RecordCursor> RecordCursor::open_export(const std::optional<std::vector<int64_t>>& ids) {
  if (ids && !ids->empty()) return open_listed(*ids);
  return with_store_lock([](sqlite3* db) { return start(db, ordered_live_ids(db)); });
}

Result<RecordCursor> RecordCursor::open_listed(const std::vector<int64_t>& ids) {
  return with_store_lock([&](sqlite3* db) { return start(db, ordered_listed_ids(db, ids)); });
}

Result<const FitTestRecord*> RecordCursor::next() {
  while (in_chunk_ >= chunk_.size()) {
    if (unread_ >= order_.size()) return static_cast<const FitTestRecord*>(nullptr);
    auto chunk = with_store_lock([&](sqlite3* db) { return read_chunk(db, order_, unread_); });
    if (!chunk.ok()) return std::move(chunk).error();
    chunk_ = std::move(*chunk);
    in_chunk_ = 0;
  }
  return &chunk_[in_chunk_++];
}

// ---- Deletion ----

Result<bool> has_sync_id(sqlite3* db, int64_t id) {
  auto stmt = sqlite::Statement::prepare(db, "SELECT sync_id FROM fit_tests WHERE id = ?");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_int64(1, id); !r.ok()) return std::move(r).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return record_not_found(id);
  switch (int type = stmt->column_type(0)) {
    case SQLITE_NULL: return false;
    case SQLITE_TEXT: return true;
    default:
      return AppError::database(DbError::other("Invalid column type " +
                                               std::string(type == SQLITE_INTEGER ? "Integer"
                                                           : type == SQLITE_FLOAT ? "Real"
                                                                                  : "Blob") +
                                               " at index: 0, name: sync_id"));
  }
}

namespace {

// What the deletions of one call learn of the book once: whether it holds anything, and its
// look for a record's server copy.
struct BookLookup {
  std::optional<bool> empty;
  std::optional<UnheldSameRecord> same;
};

// A live row whose sync id the server never confirmed (or that has none), being deleted: when
// the book knows the server record it is a copy of, its deletion is pushed under that record's
// sync id (confirmed, so no reading from the start is needed). Whether it was.
Result<bool> delete_as_known_record(sqlite3* db, int64_t id, BookLookup& lookup) {
  if (!lookup.empty) {
    auto stmt = sqlite::Statement::prepare(db, "SELECT EXISTS (SELECT 1 FROM server_records)");
    if (!stmt.ok()) return std::move(stmt).error();
    auto any = stmt->single_int64();
    if (!any.ok()) return std::move(any).error();
    lookup.empty = *any == 0;
  }
  if (*lookup.empty) return false;
  auto row = select_record_by_id(db, id);
  if (!row.ok()) return false;  // unreadable: deleted by its sync id alone, as before
  if (row->deleted_at || (row->sync_id && (row->updated_at || row->is_synced.value_or(0) == 1)))
    return false;
  if (!lookup.same) {
    auto prepared = UnheldSameRecord::prepare(db);
    if (!prepared.ok()) return std::move(prepared).error();
    lookup.same.emplace(std::move(*prepared));
  }
  auto known = lookup.same->find(*row);
  if (!known.ok()) return std::move(known).error();
  if (!*known) return false;
  auto stmt = sqlite::Statement::prepare(
      db,
      "UPDATE fit_tests SET sync_id = ?, deleted_at = datetime('now'), "
      "updated_at = datetime('now'), is_synced = 0 WHERE id = ?");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, (*known)->sync_id); !r.ok()) return std::move(r).error();
  if (auto r = stmt->bind_int64(2, id); !r.ok()) return std::move(r).error();
  if (auto r = stmt->run(); !r.ok()) return std::move(r).error();
  return true;
}

// A row that was never synced keeps its key and fields in local_deletions, so that the next
// pull that brings the same record (another device synced it) sends its deletion instead of
// bringing it back. Unreadable: it goes as before.
Result<void> keep_local_deletion(sqlite3* db, int64_t id) {
  auto row = select_record_by_id(db, id);
  if (!row.ok()) return ok_result();
  // Two parameters: the key comes from the row itself.
  auto stmt = sqlite::Statement::prepare(
      db,
      "INSERT INTO local_deletions (id_number, test_date, test_time, last_name, fields) "
      "SELECT id_number, test_date, test_time, last_name, ? FROM fit_tests WHERE id = ?");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, record_fields_text(*row)); !r.ok()) return r;
  if (auto r = stmt->bind_int64(2, id); !r.ok()) return r;
  return stmt->run();
}

Result<void> remove_one(sqlite3* db, int64_t id, BookLookup& lookup) {
  auto soft = has_sync_id(db, id);
  if (!soft.ok()) return std::move(soft).error();
  auto known = delete_as_known_record(db, id, lookup);
  if (!known.ok()) return std::move(known).error();
  if (*known) return ok_result();
  if (!*soft) {
    if (auto r = keep_local_deletion(db, id); !r.ok()) return r;
  }
  auto stmt = sqlite::Statement::prepare(
      db, *soft ? "UPDATE fit_tests SET deleted_at = datetime('now'), is_synced = 0, "
                  "updated_at = CASE WHEN updated_at IS NULL AND is_synced = 0 THEN NULL "
                  "ELSE datetime('now') END WHERE id = ?"
                : "DELETE FROM fit_tests WHERE id = ?");
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_int64(1, id); !r.ok()) return r;
  if (auto r = stmt->run(); !r.ok()) return r;
  if (sqlite::changes(db) == 0) return record_not_found(id);
  return ok_result();
}

}  // namespace

Result<void> remove_record(sqlite3* db, int64_t id) {
  BookLookup lookup;
  return remove_one(db, id, lookup);
}

Result<uint64_t> remove_records(sqlite3* db, const std::vector<int64_t>& ids) {
  BookLookup lookup;  // learnt once, at the first row that needs it
  for (int64_t id : ids) {
    if (auto r = remove_one(db, id, lookup); !r.ok()) return std::move(r).error();
  }
  return static_cast<uint64_t>(ids.size());
}

Result<void> db_delete_record(int64_t id) {
  return with_store_lock([&](sqlite3* db) { return remove_record(db, id); });
}

Result<uint64_t> db_delete_records(const std::vector<int64_t>& ids) {
  return with_store_lock([&](sqlite3* db) { return remove_records(db, ids); });
}

Result<uint64_t> db_clear_records() {
  return with_store_lock([](sqlite3* db) -> Result<uint64_t> {
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return std::move(r).error();
    if (auto r = mark_held_server_records_removed(db); !r.ok()) return std::move(r).error();
    if (auto r = sqlite::execute(db, "DELETE FROM fit_tests"); !r.ok()) return std::move(r).error();
    const uint64_t removed = sqlite::changes(db);
    if (auto r = tx.commit(); !r.ok()) return std::move(r).error();
    return removed;
  });
}

// ---- Restore ----

namespace {

// Set once by the exit step; the restore reads it before each record.
std::atomic<bool> restores_stopped{false};

Result<void> stopped_for_exit() {
  return AppError::database(DbError::other("the program is ending"));
}

Result<void> restore_rows(sqlite3* db, bool merge,
                          const std::function<Result<void>(const RestoreVisit&)>& records,
                          uint64_t& skipped, uint64_t& restored) {
  if (!merge) {
    if (auto r = mark_held_server_records_removed(db); !r.ok()) return r;
    if (auto r = sqlite::execute(db, "DELETE FROM fit_tests"); !r.ok()) return r;
  }
  return records([&](const FitTestRecord& record) -> Result<void> {
    // Between two records nothing is half written: the rollback leaves the store as before.
    if (restores_stopped.load(std::memory_order_relaxed)) return stopped_for_exit();
    if (merge) {
      auto duplicate = check_duplicate(db, record);
      if (!duplicate.ok()) return std::move(duplicate).error();
      if (*duplicate) {
        ++skipped;
        return ok_result();
      }
    }
    if (auto r = insert_data_fields_keeping_sync_id(db, record); !r.ok()) return r;
    ++restored;
    return ok_result();
  });
}

}  // namespace

Result<void> db_restore_records(bool merge,
                                const std::function<Result<void>(const RestoreVisit& restore)>& records,
                                uint64_t& skipped, uint64_t& restored) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    if (restores_stopped.load(std::memory_order_relaxed)) return stopped_for_exit();
    sqlite::Transaction tx(db);
    auto result = tx.begin();
    if (result.ok()) result = restore_rows(db, merge, records, skipped, restored);
    if (result.ok()) result = tx.commit();
    if (!result.ok()) {
      // Rolled back as the transaction goes out of scope: nothing was restored.
      skipped = 0;
      restored = 0;
    }
    return result;
  });
}

void stop_restores_for_exit() {
  restores_stopped.store(true, std::memory_order_relaxed);
}

Result<void> db_restore_records(bool merge, const std::vector<FitTestRecord>& records,
                                uint64_t& skipped, uint64_t& restored) {
  return db_restore_records(
      merge,
      [&](const RestoreVisit& restore) -> Result<void> {
        for (const auto& record : records) {
          if (auto r = restore(record); !r.ok()) return r;
        }
        return ok_result();
      },
      skipped, restored);
}

}  // namespace sealbook
