// known_files.cpp remembers the content of the report files already read, so that a file read
// before answers as the duplicate it is without being extracted again.

#include <sqlite3.h>

#include "database/sqlite_statement.h"
#include "database/store.h"
#include "util/crypto.h"

namespace sealbook {

namespace {

// Whether the remembered row is still the one the file was read as. A row removed by any
// road (delete, clear, restore, a pull) is gone; one edited to another key no longer matches;
// ids are never reused (AUTOINCREMENT), and the creation time is compared as well.
constexpr std::string_view kFindKnown =
    "SELECT k.record_id, k.id_number, k.last_name, k.first_name, k.test_date, k.test_time,\n"
    "       f.id IS NOT NULL AND f.deleted_at IS NULL AND f.created_at IS k.record_created_at\n"
    "       AND f.id_number = k.id_number AND f.test_date = k.test_date\n"
    "       AND f.test_time = k.test_time AND f.last_name = k.last_name\n"
    "FROM known_files k LEFT JOIN fit_tests f ON f.id = k.record_id\n"
    "WHERE k.content_sha256 = ?";
constexpr std::string_view kForget = "DELETE FROM known_files WHERE content_sha256 = ?";

constexpr std::string_view kRememberHead =
    "INSERT OR REPLACE INTO known_files (content_sha256, record_id, record_created_at,\n"
    "    id_number, last_name, first_name, test_date, test_time)\n"
    "SELECT ?1, id, created_at, ?2, ?3, ?4, ?5, ?6 FROM fit_tests ";
// The new row, by its id (?7).
constexpr std::string_view kByIdWhere = "WHERE id = ?7";
// The oldest live row holding the record's duplicate key.
constexpr std::string_view kByKeyWhere =
    "WHERE id_number = ?2 AND last_name = ?3 AND test_date = ?5 AND test_time = ?6 AND "
    "deleted_at IS NULL ORDER BY id LIMIT 1";

Result<void> remember(sqlite3* db, const std::string& sha, const FitTestRecord& record,
                      std::optional<int64_t> new_id) {
  auto stmt = sqlite::Statement::prepare(
      db, std::string(kRememberHead) + std::string(new_id ? kByIdWhere : kByKeyWhere));
  if (!stmt.ok()) return std::move(stmt).error();
  const std::string* texts[] = {&sha,          &record.id_number, &record.last_name,
                                &record.first_name, &record.test_date, &record.test_time};
  for (int i = 0; i < 6; ++i) {
    if (auto r = stmt->bind_text(i + 1, *texts[i]); !r.ok()) return r;
  }
  if (new_id) {
    if (auto r = stmt->bind_int64(7, *new_id); !r.ok()) return r;
  }
  return stmt->run();
}

}  // namespace

Result<std::optional<KnownFile>> db_find_known_file(const std::string& content_sha256) {
  return with_store_lock([&](sqlite3* db) -> Result<std::optional<KnownFile>> {
    auto stmt = sqlite::Statement::prepare(db, kFindKnown);
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto r = stmt->bind_text(1, content_sha256); !r.ok()) return std::move(r).error();
    auto row = stmt->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return std::optional<KnownFile>();
    if (stmt->column_int64(6) != 0) {
      KnownFile known;
      known.record_id = stmt->column_int64(0);
      std::string* texts[] = {&known.id_number, &known.last_name, &known.first_name,
                              &known.test_date, &known.test_time};
      bool readable = true;
      for (int i = 0; i < 5 && readable; ++i) {
        auto text = stmt->column_string(i + 1);
        readable = text.ok();
        if (readable) *texts[i] = std::move(text).value();
      }
      if (readable) return std::optional<KnownFile>(std::move(known));
    }
    auto forget = sqlite::Statement::prepare(db, kForget);
    if (!forget.ok()) return std::move(forget).error();
    if (auto r = forget->bind_text(1, content_sha256); !r.ok()) return std::move(r).error();
    if (auto r = forget->run(); !r.ok()) return std::move(r).error();
    return std::optional<KnownFile>();
  });
}

FileContent db_look_up_file_content(const file::InputFile& input) {
  FileContent content;
  if (input.is_regular()) content.sha256 = crypto::sha256_hex_of_descriptor(input.fd());
  if (!content.sha256) return content;
  auto known = db_find_known_file(*content.sha256);
  if (known.ok()) content.known = std::move(known).value();
  return content;
}

Result<StoreOutcome> db_store_watched_record(const FitTestRecord& record,
                                             const std::string& content_sha256) {
  return with_store_lock([&](sqlite3* db) -> Result<StoreOutcome> {
    // One commit for the row and its file: a second would wait for the disk again.
    sqlite::Transaction tx(db);
    if (auto r = tx.begin(); !r.ok()) return std::move(r).error();
    auto duplicate = check_duplicate(db, record);
    if (!duplicate.ok()) return std::move(duplicate).error();
    StoreOutcome outcome{std::nullopt, true};
    if (!*duplicate) {
      auto id = insert_record(db, record);
      if (!id.ok()) return std::move(id).error();
      outcome = StoreOutcome{*id, false};
    }
    // A file that cannot be remembered is only read again next time: the import stands.
    (void)remember(db, content_sha256, record, outcome.record_id);
    if (auto r = tx.commit(); !r.ok()) return std::move(r).error();
    return outcome;
  });
}

}  // namespace sealbook
