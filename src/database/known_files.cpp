// known_files.cpp remembers the content of the report files already read, so that a file read
// before answers as the duplicate it is, or as the refusal it met, without being extracted again.

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "database/sqlite_statement.h"
#include "database/known_files.h"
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

// A refusal counts only for the program and engine versions that gave it: another parser, or
// other engines, may answer otherwise.
constexpr std::string_view kFindRefusal =
    "SELECT failure_kind, message, program_version, engine_version FROM known_refusals\n"
    "WHERE content_sha256 = ?";
constexpr std::string_view kForgetRefusal = "DELETE FROM known_refusals WHERE content_sha256 = ?";
constexpr std::string_view kRememberRefusal =
    "INSERT OR REPLACE INTO known_refusals\n"
    "    (content_sha256, failure_kind, message, program_version, engine_version)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kProgramVersion = SEALBOOK_VERSION;

// The chain's answer when every engine, OCR included, found no text at all.
constexpr std::string_view kNoTextAnywhere =
    "No text could be extracted from PDF (all extraction methods failed)";

std::function<void()>& file_content_hook() {
  static std::function<void()> hook;
  return hook;
}

// `sql` with the content's hash bound to its one parameter.
Result<sqlite::Statement> bound_to_content(sqlite3* db, std::string_view sql,
                                           const std::string& content_sha256) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, content_sha256); !r.ok()) return std::move(r).error();
  return std::move(stmt).value();
}

// The same, stepped to its first row; nullopt when there is none.
Result<std::optional<sqlite::Statement>> row_of_content(sqlite3* db, std::string_view sql,
                                                        const std::string& content_sha256) {
  auto stmt = bound_to_content(db, sql, content_sha256);
  if (!stmt.ok()) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<sqlite::Statement>();
  return std::optional<sqlite::Statement>(std::move(stmt).value());
}

Result<void> forget(sqlite3* db, std::string_view sql, const std::string& content_sha256) {
  auto stmt = bound_to_content(db, sql, content_sha256);
  if (!stmt.ok()) return std::move(stmt).error();
  return stmt->run();
}

// The refusal remembered for these bytes by this version with `engine_version`; a row of
// another program or engine version (an earlier build's names none), or of a kind this version
// does not remember, is dropped.
Result<std::optional<AppError>> find_refusal(const std::string& content_sha256,
                                             const std::string& engine_version) {
  return with_store_lock([&](sqlite3* db) -> Result<std::optional<AppError>> {
    auto row = row_of_content(db, kFindRefusal, content_sha256);
    if (!row.ok()) return std::move(row).error();
    if (!*row) return std::optional<AppError>();
    const sqlite::Statement& stmt = **row;
    auto kind = stmt.column_string(0);
    auto message = stmt.column_string(1);
    auto version = stmt.column_string(2);
    auto engine = stmt.column_string(3);
    if (kind.ok() && message.ok() && version.ok() && *version == kProgramVersion && engine.ok() &&
        *engine == engine_version) {
      if (*kind == error_kind_name(ErrorKind::PdfValidation))
        return std::optional<AppError>(AppError::pdf_validation(std::move(message).value()));
      if (*kind == error_kind_name(ErrorKind::PdfExtraction))
        return std::optional<AppError>(AppError::pdf_extraction(std::move(message).value()));
    }
    if (auto r = forget(db, kForgetRefusal, content_sha256); !r.ok()) return std::move(r).error();
    return std::optional<AppError>();
  });
}

bool is_lasting(const AppError& refusal) {
  return refusal.kind() == ErrorKind::PdfValidation ||
         (refusal.kind() == ErrorKind::PdfExtraction && refusal.payload_text() == kNoTextAnywhere);
}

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
    auto row = row_of_content(db, kFindKnown, content_sha256);
    if (!row.ok()) return std::move(row).error();
    if (!*row) return std::optional<KnownFile>();
    const sqlite::Statement& stmt = **row;
    if (stmt.column_int64(6) != 0) {
      KnownFile known;
      known.record_id = stmt.column_int64(0);
      std::string* texts[] = {&known.id_number, &known.last_name, &known.first_name,
                              &known.test_date, &known.test_time};
      bool readable = true;
      for (int i = 0; i < 5 && readable; ++i) {
        auto text = stmt.column_string(i + 1);
        readable = text.ok();
        if (readable) *texts[i] = std::move(text).value();
      }
      if (readable) return std::optional<KnownFile>(std::move(known));
    }
    if (auto r = forget(db, kForget, content_sha256); !r.ok()) return std::move(r).error();
    return std::optional<KnownFile>();
  });
}

FileContent db_look_up_file_content(const file::InputFile& input, std::string engine_version) {
  FileContent content;
  content.engine_version = std::move(engine_version);
  // The status comes first: a change made while the bytes are hashed shows after the reading.
  if (input.is_regular() && ::fstat(input.fd(), &content.hashed) == 0)
    content.sha256 = crypto::sha256_hex_of_descriptor(input.fd());
  if (content.sha256) {
    auto known = db_find_known_file(*content.sha256);
    if (known.ok()) content.known = std::move(known).value();
    // An engine that cannot tell its version neither finds nor leaves a refusal.
    if (!content.known && !content.engine_version.empty()) {
      auto refusal = find_refusal(*content.sha256, content.engine_version);
      if (refusal.ok()) content.refusal = std::move(refusal).value();
    }
  }
  if (const auto& hook = file_content_hook()) hook();
  return content;
}

std::optional<std::string> sha256_if_unchanged(const file::InputFile& input,
                                               const FileContent& content) {
  if (!content.sha256 || !input.is_regular()) return std::nullopt;
  // A rewrite in place keeps the inode: the times and the bytes tell it.
  const auto again = crypto::sha256_hex_of_descriptor(input.fd());
  struct stat now {};
  if (!again || *again != *content.sha256 || ::fstat(input.fd(), &now) != 0 ||
      !file::same_file_state(now, content.hashed)) {
    return std::nullopt;
  }
  return content.sha256;
}

WholeReading::Listener WholeReading::listener() {
  return [this](uint32_t pages_done, uint32_t page_count) {
    if (pages_done == page_count) last_page_told_ = true;
    if (pages_) pages_(pages_done, page_count);
  };
}

void db_remember_refusal(const file::InputFile& input, const FileContent& content,
                         const AppError& refusal, bool read_whole) {
  if (!read_whole || !is_lasting(refusal) || content.engine_version.empty()) return;
  const auto sha = sha256_if_unchanged(input, content);
  if (!sha) return;
  (void)with_store_lock([&](sqlite3* db) -> Result<void> {
    auto stmt = sqlite::Statement::prepare(db, kRememberRefusal);
    if (!stmt.ok()) return std::move(stmt).error();
    const std::string kind(error_kind_name(refusal.kind()));
    const std::string message = refusal.payload_text();
    const std::string version(kProgramVersion);
    const std::string* texts[] = {&*sha, &kind, &message, &version, &content.engine_version};
    for (int i = 0; i < 5; ++i) {
      if (auto r = stmt->bind_text(i + 1, *texts[i]); !r.ok()) return r;
    }
    return stmt->run();
  });
}

void set_file_content_hook_for_testing(std::function<void()> hook) {
  file_content_hook() = std::move(hook);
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
