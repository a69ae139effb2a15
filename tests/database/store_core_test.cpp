/*
 * Tests the record store against real SQLite files: the schema it creates or migrates, where it
 * opens its file, how it locks, and how it stores and reads back records. Most tests start from a
 * TempStore and go through the process-wide store with init_database, with_store_lock and
 * db_store_watched_record, while RawDb reaches the same file on a connection of its own. Since the
 * store is shared by the process, a test that opens a file again must first call
 * reset_store_for_testing. Cases that need another user or a lock held elsewhere run in child
 * processes.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "database/schema.h"
#include "database/store.h"
#include "fixtures/child_process.h"
#include "fixtures/held_child.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using fixtures::TempStore;
namespace fs = std::filesystem;

namespace {

// SQLite leaves IF NOT EXISTS out of the text it keeps in sqlite_master, so the schema constants
// must lose it before they can be compared with that text.
std::string without_if_not_exists(std::string_view sql) {
  std::string s(sql);
  auto at = s.find("IF NOT EXISTS ");
  // 14 is the length of the searched phrase with its trailing space; only the first occurrence
  // goes, and text without it comes back unchanged.
  if (at != std::string::npos) s.erase(at, 14);
  return s;
}

// The CREATE TABLE text of fit_tests made by a version before the operator and sync columns.
std::string old_create_text() {
  std::string s(schema::kCreateFitTests);
  auto at = s.find("            fit_test_operator TEXT,\n");
  // Cuts the whole line, indentation and newline included, so the rest of the statement stays
  // valid SQL.
  s.erase(at, std::string("            fit_test_operator TEXT,\n").size());
  return s;
}

// A connection that bypasses the store and its lock, for preparing or inspecting a file directly.
// It closes with the scope, and errors are thrown, which fails the running test.
struct RawDb {
  explicit RawDb(const std::filesystem::path& path) {
    // SQLite creates a missing file but not missing folders, and with a store that is not yet
    // initialized the data folder may not exist.
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  }
  ~RawDb() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = msg ? msg : "";
      sqlite3_free(msg);
      throw std::runtime_error(m);
    }
  }
  sqlite3* db = nullptr;
};

// Lists the columns of fit_tests in table order, so an index into the result is the column's
// position in SELECT *. It reads through the store's lock, so the store must be open.
std::vector<std::string> column_names(const TempStore& store) {
  std::vector<std::string> names;
  auto r = with_store_lock([&](sqlite3* db) -> Result<void> {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('fit_tests') ORDER BY cid", -1,
                       &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return ok_result();
  });
  EXPECT_TRUE(r.ok());
  (void)store;
  return names;
}

}  // namespace

TEST(Schema, FreshFileHoldsTheExactTextsAndThirteenIndexes) {
  TempStore store;
  std::string expected_table = without_if_not_exists(schema::kCreateFitTests);
  // ALTER TABLE ADD COLUMN edits the stored text rather than rewriting it, so the four sync
  // columns end up on the last line, after the original layout.
  expected_table.pop_back();  // the closing parenthesis; the migration appends before it
  expected_table +=
      ", sync_id TEXT, updated_at TEXT, deleted_at TEXT, is_synced INTEGER DEFAULT 0)";
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'fit_tests'"),
            expected_table);
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'settings'"),
            without_if_not_exists(schema::kCreateSettings));
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'sync_state'"),
            without_if_not_exists(schema::kCreateSyncState));

  std::vector<std::string_view> indexes(std::begin(schema::kSetupIndexes),
                                        std::end(schema::kSetupIndexes));
  // Starts at 4 because the first four migration statements add the sync columns; what follows
  // them creates indexes.
  for (size_t i = 4; i < std::size(schema::kSyncMigration); ++i)
    indexes.push_back(schema::kSyncMigration[i]);
  indexes.push_back(schema::kCreateLiveIndex);
  indexes.push_back(schema::kCreateServerRecords[1]);
  indexes.push_back(schema::kCreateLocalDeletions[1]);
  // Ten come from the setup and migration lists, and the live index, the server_records index and
  // the local_deletions index make 13.
  ASSERT_EQ(indexes.size(), 13u);
  // The indexes SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql, so the filter
  // leaves them out of the count.
  EXPECT_EQ(store.query_int(
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            13);
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'server_records'"),
            without_if_not_exists(schema::kCreateServerRecords[0]));
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'local_deletions'"),
            without_if_not_exists(schema::kCreateLocalDeletions[0]));
  for (auto sql : indexes) {
    std::string stored = without_if_not_exists(sql);
    // Takes the index name from its own statement, from "idx_" up to " ON ": "CREATE INDEX
    // idx_live_newest ON ..." gives "idx_live_newest".
    std::string name =
        stored.substr(stored.find("idx_"), stored.find(" ON ") - stored.find("idx_"));
    EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = '" + name + "'"),
              stored);
  }
  EXPECT_EQ(column_names(store).size(), 54u);
  // The line count pins the layout of the statement too, since the stored text repeats it
  // character for character.
  EXPECT_EQ(std::count(schema::kCreateFitTests.begin(), schema::kCreateFitTests.end(), '\n'), 64);
}

// Runs create_schema on a file that already has the full schema and records each statement SQLite
// starts. Adding a column that exists is an error in SQLite, so the migration has to be skipped as
// a whole here.
TEST(Schema, SecondStartRunsNoAlter) {
  TempStore store;
  RawDb raw(store.database_path());
  std::vector<std::string> statements;
  // The last argument, the address of the vector, comes back to the callback as ctx; the callback
  // needs it because a plain function pointer cannot capture.
  sqlite3_trace_v2(
      raw.db, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* stmt, void*) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &statements);
  ASSERT_TRUE(create_schema(raw.db).ok());
  // Without this check the loop below would pass even if the trace had recorded nothing.
  EXPECT_FALSE(statements.empty());
  // rfind with position 0 can match only at the start, so npos means that the statement does not
  // begin with ALTER.
  for (const auto& s : statements) EXPECT_EQ(s.rfind("ALTER", 0), std::string::npos) << s;
}

// Follows a table without the operator and sync columns through init_database. Added columns go to
// the end, so the column order differs from that of a fresh file, and code reading SELECT * has to
// find columns by name.
TEST(Schema, OldFileMigratesAndKeepsItsRows) {
  TempStore store(false);
  {
    // The inner scope closes this connection before the store opens the file.
    RawDb raw(store.database_path());
    raw.exec(old_create_text());
    raw.exec("INSERT INTO fit_tests (id_number, last_name) VALUES ('1', 'Old'), ('2', 'Older')");
  }
  ASSERT_TRUE(init_database().ok());
  auto names = column_names(store);
  ASSERT_EQ(names.size(), 54u);
  // Here created_at is at 48 and the operator column comes after it at 49; in a fresh file the
  // operator column stands before created_at, which is then at 49.
  EXPECT_EQ(names[48], "created_at");
  EXPECT_EQ(names[49], "fit_test_operator");
  EXPECT_EQ(names[50], "sync_id");
  EXPECT_EQ(names[53], "is_synced");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 2);
  // Rows that existed before an ADD COLUMN read the column's default: NULL for the columns without
  // one, 0 for is_synced.
  EXPECT_EQ(
      store.query_int(
          "SELECT COUNT(*) FROM fit_tests WHERE fit_test_operator IS NULL AND sync_id IS NULL "
          "AND updated_at IS NULL AND deleted_at IS NULL AND is_synced = 0"),
      2);
  auto rec = with_store_lock([](sqlite3* db) -> Result<FitTestRecord> {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM fit_tests WHERE id_number = '2'", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    // row_to_record reads the row the statement stands on, so it must run after the step and
    // before the finalize.
    auto r = row_to_record(stmt);
    sqlite3_finalize(stmt);
    return r;
  });
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->last_name, "Older");
  // The NULL of the added column reads as an empty string, not as an error.
  EXPECT_EQ(rec->fit_test_operator, "");
  EXPECT_EQ(rec->is_synced, 0);
}

// A file of an earlier build (the tables and their first ten indexes) gains the live index when
// this build opens it, rows kept; the earlier build's own start and its writes still run on it.
TEST(Schema, FileOfAnEarlierBuildGainsTheLiveIndexAndStaysUsableByIt) {
  TempStore store;
  ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
  store.exec("DROP INDEX idx_live_newest");
  // init_database fails while a store is open, so the store is reset before each new opening.
  reset_store_for_testing();
  ASSERT_TRUE(init_database().ok());
  EXPECT_EQ(store.query_text("SELECT sql FROM sqlite_master WHERE name = 'idx_live_newest'"),
            without_if_not_exists(schema::kCreateLiveIndex));
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
  reset_store_for_testing();

  RawDb earlier(store.database_path());
  // Replays an earlier start: each CREATE must find its object present and do nothing, with the
  // extra index in the file.
  earlier.exec(std::string(schema::kCreateFitTests));
  for (auto index : schema::kSetupIndexes) earlier.exec(std::string(index));
  earlier.exec(std::string(schema::kSyncProbe));
  // The insert, soft delete, delete and sorted read each have to keep working with an index that
  // this connection did not create.
  earlier.exec("INSERT INTO fit_tests (id_number, last_name) VALUES ('2', 'Earlier')");
  earlier.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id_number = '2'");
  earlier.exec("DELETE FROM fit_tests WHERE id_number = '2'");
  // With a null callback sqlite3_exec still steps through the rows and drops them, so the whole
  // query runs.
  earlier.exec("SELECT * FROM fit_tests WHERE deleted_at IS NULL ORDER BY created_at DESC, id DESC");
}

// Once the sync columns are there the migration is skipped together with its indexes, so a dropped
// idx_deleted_at is not made again. The live index differs: it is created on opening even when the
// columns exist.
TEST(Schema, FileWithSyncColumnsButMissingIndexIsLeftAlone) {
  TempStore store;
  store.exec("DROP INDEX idx_deleted_at");
  reset_store_for_testing();
  ASSERT_TRUE(init_database().ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_deleted_at'"), 0);
}

TEST(OpenDatabase, RefusesFilesAndFoldersItCannotUse) {
  {
    TempStore store(false);
    std::filesystem::create_directories(store.data_folder());
    // SQLite takes an empty file for a new database, so the file needs real content that fails the
    // header check.
    std::ofstream(store.database_path())
        << "this is not a database, just some text that is long enough\n"
        << std::string(2000, 'x');
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Database);
    EXPECT_EQ(r.error().message(), "Database error: file is not a database");
    // A failed opening must leave the store closed, not holding a half-opened connection.
    EXPECT_FALSE(RecordStore::instance().is_open());
  }
  {
    TempStore store(false);
    std::ofstream(store.root() / "plainfile") << "x";
    // With a plain file as the base path the data folder cannot be created beneath it, so the
    // failure comes from the file system before SQLite is involved.
    setenv("XDG_DATA_HOME", (store.root() / "plainfile").c_str(), 1);
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // Only the prefix is compared, because the rest is the system's own wording.
    EXPECT_EQ(r.error().message().rfind("IO error: ", 0), 0u) << r.error().message();
  }
}

// The path in the message is the valid path of the open store: the error reports a second
// initialization, not a bad location. The record stored before it must still be readable through
// the first connection.
TEST(OpenDatabase, SecondInitFailsWithInvalidPathAndKeepsTheFirst) {
  TempStore store;
  ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
  auto second = init_database();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "Database error: Invalid path: " + store.database_path().string());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
}

TEST(OpenDatabase, FolderRules) {
  TempStore store(false);
  const char* saved_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may stop being valid once the environment
  // changes.
  std::string home = saved_home ? saved_home : "";
  auto cwd = std::filesystem::current_path();

  // Without XDG_DATA_HOME the folder is .local/share/Sealbook under HOME, and asking for it also
  // creates it.
  setenv("HOME", store.root().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  auto folder = database_folder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, (store.root() / ".local/share/Sealbook").string());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));

  // With neither variable set, the file goes straight into the current directory, without a
  // Sealbook folder around it.
  unsetenv("HOME");
  std::filesystem::create_directories(store.root() / "cwd");
  std::filesystem::current_path(store.root() / "cwd");
  ASSERT_TRUE(init_database().ok());
  EXPECT_TRUE(std::filesystem::exists(store.root() / "cwd" / "sealbook_database.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(store.root() / "cwd" / "Sealbook"));

  // The working directory and HOME belong to the whole process, so later tests would see the
  // changes if they stayed.
  std::filesystem::current_path(cwd);
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

TEST(StoreHandle, EveryOperationBeforeInitIsUnavailable) {
  TempStore store(false);
  auto r = db_store_watched_record(fixtures::sample_record(1));
  ASSERT_FALSE(r.ok());
  // This text is what the store answers whenever it is unavailable, here before initialization and
  // likewise after poisoning; it says nothing about the query.
  EXPECT_EQ(r.error().message(), "Database error: Query is not read-only");
  bool ran = false;
  auto locked = with_store_lock([&](sqlite3*) -> Result<void> {
    ran = true;
    return ok_result();
  });
  EXPECT_FALSE(locked.ok());
  // The callback must not run at all, since there is no connection to pass to it.
  EXPECT_FALSE(ran);
}

// An exception that leaves the callback passes through to the caller and marks the store unusable,
// because the work under the lock may have stopped halfway. Both the record functions and
// with_store_lock itself refuse from then on.
TEST(StoreHandle, AnEscapingExceptionPoisonsTheStore) {
  TempStore store;
  ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
  EXPECT_THROW((void)with_store_lock(
                   [](sqlite3*) -> Result<void> { throw std::runtime_error("abandoned"); }),
               std::runtime_error);
  auto after = db_store_watched_record(fixtures::sample_record(2));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "Database error: Query is not read-only");
  EXPECT_FALSE(with_store_lock([](sqlite3*) -> Result<void> { return ok_result(); }).ok());
}

// The counterpart of the poisoning test: an error returned as a Result leaves the store usable,
// and only a thrown exception blocks it.
TEST(StoreHandle, AnSqlErrorDoesNotPoison) {
  TempStore store;
  auto bad = with_store_lock([](sqlite3* db) -> Result<void> {
    if (sqlite3_exec(db, "SELECT * FROM no_such_table", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The code and message belong to the connection's latest call, so they are read at once,
      // still under the lock.
      return AppError::database(DbError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
    }
    return ok_result();
  });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Database error: no such table: no_such_table");
  EXPECT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
}

// The duplicate check and the insert must happen under one lock. If they were separate, both
// threads could find no match and both insert, giving two rows for one record. Twenty rounds give
// that overlap more chances to show.
TEST(StoringRecords, TwoThreadsStoringOneRecordGiveOneRowAndOneDuplicate) {
  TempStore store;
  for (int round = 0; round < 20; ++round) {
    FitTestRecord rec = fixtures::sample_record(1000 + round);
    // Both start as errors, so a result that was not assigned fails the assertion after the joins.
    Result<StoreOutcome> a = AppError::not_found(""), b = AppError::not_found("");
    std::thread t1([&] { a = db_store_watched_record(rec); });
    std::thread t2([&] { b = db_store_watched_record(rec); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.ok() && b.ok());
    // Exactly one thread sees a duplicate, and exactly one gets a record id.
    EXPECT_NE(a->is_duplicate, b->is_duplicate);
    EXPECT_NE(a->record_id.has_value(), b->record_id.has_value());
  }
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 20);
}

// Two records are duplicates when the key fields match exactly, including case and spaces; the
// refusal message names them as last name, id number, date and time. Other fields, even the first
// name, do not count.
TEST(StoringRecords, DuplicateRule) {
  TempStore store;
  FitTestRecord base = fixtures::sample_record(5);
  base.id_number = "123";
  base.last_name = "Smith";
  base.test_date = "2024-01-05";
  base.test_time = "10:30";
  ASSERT_TRUE(db_store_watched_record(base).ok());

  struct Case {
    std::string name;
    std::function<void(FitTestRecord&)> change;
    bool duplicate;
  };
  const Case cases[] = {
      {"same key, other fields differ",
       [](auto& r) {
         r.note = "other";
         r.company = "x";
       },
       true},
      {"last name case", [](auto& r) { r.last_name = "SMITH"; }, false},
      {"trailing space", [](auto& r) { r.id_number = "123 "; }, false},
      {"other time", [](auto& r) { r.test_time = "10:31"; }, false},
      {"first name only differs", [](auto& r) { r.first_name = "Zed"; }, true},
  };
  for (const auto& c : cases) {
    FitTestRecord r = base;
    c.change(r);
    // check_duplicate only looks and stores nothing, so each case is compared with the one base
    // row.
    auto check = with_store_lock([&](sqlite3* db) { return check_duplicate(db, r); });
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(*check, c.duplicate) << c.name;
  }

  // A soft-deleted row still counts.
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now')");
  auto again = db_store_watched_record(base);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->is_duplicate);
  // A duplicate is a successful outcome without an id, whereas insert_record reports the same
  // situation as an error.
  EXPECT_FALSE(again->record_id);

  // insert_record names the duplicate.
  auto insert = with_store_lock([&](sqlite3* db) { return insert_record(db, base); });
  ASSERT_FALSE(insert.ok());
  EXPECT_EQ(insert.error().message(),
            "Duplicate record: Record for Smith (123) on 2024-01-05 at 10:30 already exists");
}

TEST(StoringRecords, EmptyTimeMatchesEmptyButNeverNull) {
  TempStore store;
  FitTestRecord r = fixtures::sample_record(1);
  r.test_time = "";
  ASSERT_TRUE(db_store_watched_record(r).ok());
  auto dup = db_store_watched_record(r);
  ASSERT_TRUE(dup.ok());
  EXPECT_TRUE(dup->is_duplicate);
  // In SQL a comparison with NULL is not true, so '' no longer matches the stored time and the
  // same record is stored a second time.
  store.exec("UPDATE fit_tests SET test_time = NULL");
  auto fresh = db_store_watched_record(r);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->is_duplicate);
}

TEST(StoringRecords, StoredRecordReadsBackWithDefaults) {
  TempStore store;
  FitTestRecord in = fixtures::sample_record(3);
  in.note = "";
  // The caller's id, sync_id and is_synced must not reach the row: 999, "ignored" and 1 come back
  // as a new id, no value and 0.
  in.id = 999;
  in.sync_id = "ignored";
  in.is_synced = 1;
  auto stored = db_store_watched_record(in);
  ASSERT_TRUE(stored.ok() && stored->record_id);
  auto back = with_store_lock([&](sqlite3* db) -> Result<FitTestRecord> {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM fit_tests WHERE id = ?", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, *stored->record_id);
    sqlite3_step(stmt);
    auto r = row_to_record(stmt);
    sqlite3_finalize(stmt);
    return r;
  });
  ASSERT_TRUE(back.ok()) << back.error().message();
  FitTestRecord expected = in;
  expected.id = *stored->record_id;
  // The database sets the creation time, so it is copied from the row, and only its presence and
  // length are checked.
  expected.created_at = back->created_at;
  expected.sync_id = std::nullopt;
  expected.is_synced = 0;
  EXPECT_EQ(*back, expected);
  ASSERT_TRUE(back->created_at.has_value());
  // A date of 10 characters, a space and a time of 8 make 19, as in "2024-01-05 10:30:00".
  EXPECT_EQ(back->created_at->size(), 19u);

  // Ids are never handed out twice (AUTOINCREMENT).
  store.exec("DELETE FROM fit_tests");
  auto next = db_store_watched_record(in);
  ASSERT_TRUE(next.ok() && next->record_id);
  // Without AUTOINCREMENT an emptied table would start again at 1, and an old id could then point
  // to a different record.
  EXPECT_GT(*next->record_id, *stored->record_id);
}

// Bad values in most columns read as empty or absent, while a missing id column or a bad
// created_at fails the whole record. The cases run in order on one row, so each update adds to the
// earlier ones.
TEST(StoringRecords, RowToRecordToleratesOddValues) {
  TempStore store;
  ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
  struct Case {
    std::string update;
    std::string select;
    std::function<void(const Result<FitTestRecord>&)> check;
  };
  const Case cases[] = {
      {"UPDATE fit_tests SET fit_test_operator = NULL, is_synced = NULL, sync_id = 'abc'",
       "SELECT * FROM fit_tests",
       [](const auto& r) {
         ASSERT_TRUE(r.ok());
         EXPECT_EQ(r->fit_test_operator, "");
         // NULL stays distinct from 0 for is_synced, while a NULL text field becomes empty.
         EXPECT_FALSE(r->is_synced);
         EXPECT_EQ(r->sync_id, "abc");
       }},
      {"UPDATE fit_tests SET company = x'3432', note = x'C3', is_synced = 4294967296, updated_at = "
       "x'35'",
       "SELECT * FROM fit_tests",
       [](const auto& r) {
         ASSERT_TRUE(r.ok());
         // A blob is not taken as text even when its bytes spell digits, as x'3432' spells "42".
         // The is_synced value 4294967296 is 2 to the power 32, too large for 32 bits, and reads
         // as absent instead of wrapping to 0.
         EXPECT_EQ(r->company, "");
         EXPECT_EQ(r->note, "");
         EXPECT_FALSE(r->is_synced);
         EXPECT_FALSE(r->updated_at);
       }},
      {"UPDATE fit_tests SET last_name = CAST(x'C328' AS TEXT)", "SELECT * FROM fit_tests",
       [](const auto& r) {
         ASSERT_TRUE(r.ok());
         // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text is
         // invalid and reads as empty.
         EXPECT_EQ(r->last_name, "");
       }},
      {"", "SELECT created_at FROM fit_tests",
       [](const auto& r) {
         ASSERT_FALSE(r.ok());
         // Columns are looked up by name, and id is the first one found missing from this
         // one-column result.
         EXPECT_EQ(r.error().message(), "Database error: Invalid column name: id");
       }},
      {"UPDATE fit_tests SET created_at = 12", "SELECT * FROM fit_tests",
       [](const auto& r) {
         ASSERT_FALSE(r.ok());
         // The index counts from 0, so 49 is the fiftieth column of a fresh table.
         EXPECT_EQ(r.error().message(),
                   "Database error: Invalid column type Integer at index: 49, name: created_at");
       }},
      {"UPDATE fit_tests SET created_at = CAST(x'FF' AS TEXT)", "SELECT * FROM fit_tests",
       [](const auto& r) {
         // The byte FF cannot occur in UTF-8; the same kind of damage that empties last_name is an
         // error in created_at.
         ASSERT_FALSE(r.ok());
         EXPECT_EQ(r.error().message().rfind(
                       "Database error: Conversion error from type Text at index: 49, ", 0),
                   0u)
             << r.error().message();
       }},
  };
  for (const auto& c : cases) {
    // An empty update leaves the row as the previous case left it.
    if (!c.update.empty()) store.exec(c.update);
    auto r = with_store_lock([&](sqlite3* db) -> Result<FitTestRecord> {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, c.select.c_str(), -1, &stmt, nullptr);
      sqlite3_step(stmt);
      auto rec = row_to_record(stmt);
      sqlite3_finalize(stmt);
      return rec;
    });
    c.check(r);
  }
}

namespace {

// How a store file is made one on which the live index cannot be made, and what opening it gives.
struct OpenCase {
  std::string name;
  // Changes the file of an earlier build (one record, no live index); what it returns is kept
  // until the store has been opened (a process holding a lock).
  std::function<std::shared_ptr<void>(const TempStore&)> prepare;
  bool as_other_user;      // the file's permissions bind only a process that is not root
  std::string index_line;  // what standard error says, after the fixed start; empty: nothing
  std::string count;       // what db_count_records gives then
};

// Opens the store in a child process (as an unprivileged user when asked) and returns
// "<init result> | <count result> | <standard error>".
std::string open_in_child(const TempStore& store, bool as_other_user) {
  const std::string errors = (store.root() / "stderr.txt").string();
  return fixtures::text_from_child([&] {
    int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Replaces descriptor 2 itself, so whatever the store writes to standard error in this child
    // lands in the file.
    if (err < 0 || ::dup2(err, 2) < 0) return std::string("no stderr file");
    // Root passes file permission checks, so a read-only case would prove nothing without this
    // switch. A process that is not root already stays as it is.
    if (as_other_user && ::geteuid() == 0) {
      const uid_t nobody = 65534;
      // The order matters: after setuid the process may no longer change its groups. The
      // supplementary groups go too, as they could still grant access.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        return std::string("cannot drop privileges");
      }
    }
    auto opened = init_database();
    std::string out = opened.ok() ? "opened" : opened.error().message();
    // Counting even after a failed opening puts both outcomes into the one string that is
    // compared.
    auto count = db_count_records();
    out += " | " + (count.ok() ? std::to_string(*count) : count.error().message());
    std::ifstream in(errors);
    std::string line;
    // Only the first line is returned, and it stays empty when nothing was written.
    std::getline(in, line);
    return out + " | " + line;
  });
}

}  // namespace

// The live index only speeds reads up: a file it cannot be made on opens without it, says so
// once on standard error, and reads as it did before the index existed.
TEST(Schema, OpensWithoutTheLiveIndexWhereItCannotBeMade) {
  const std::string start = "Opening the database without the index idx_live_newest: Database error: ";
  const OpenCase cases[] = {
      {"a writable file gains the index quietly", [](const TempStore&) { return nullptr; }, false,
       "", "1"},
      {"a read-only file",
       [](const TempStore& s) {
         // The folder stays open to everyone, so the refusal can come only from the file's own
         // permissions.
         fs::permissions(s.data_folder(), fs::perms::all);
         fs::permissions(s.database_path(), fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
         return nullptr;
       },
       true, "attempt to write a readonly database", "1"},
      {"a file in a read-only folder",
       [](const TempStore& s) {
         // The reverse case: the file is writable, but SQLite has to create a journal beside it
         // before it can write, and the folder forbids that.
         fs::permissions(s.database_path(), fs::perms::all);
         fs::permissions(s.data_folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
         return nullptr;
       },
       true, "attempt to write a readonly database", "1"},
      {"a file another process is writing to",
       [](const TempStore& s) -> std::shared_ptr<void> {
         const std::string path = s.database_path().string();
         auto writer = std::make_shared<fixtures::HeldChild>([path] {
           sqlite3* db = nullptr;
           if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 'E';
           // BEGIN IMMEDIATE takes the write lock and the transaction stays open, so other writers
           // are refused while reads, such as the count, still work. Without a commit the inserted
           // setting does not last.
           const char* hold = "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('k', 'v')";
           return sqlite3_exec(db, hold, nullptr, nullptr, nullptr) == SQLITE_OK ? 'W' : 'E';
         });
         // The lock must be held before the store is opened; 'W' confirms it, and 'E' means that
         // opening or locking failed.
         EXPECT_EQ(writer->report(), 'W');
         return writer;
       },
       false, "database is locked", "1"},
      {"a file whose deleted_at column is gone",
       [](const TempStore& s) {
         RawDb raw(s.database_path());
         // SQLite refuses to drop a column that an index uses, so the index goes first. Counting
         // filters on deleted_at as well, so here the count fails with the same message.
         raw.exec("DROP INDEX idx_deleted_at; ALTER TABLE fit_tests DROP COLUMN deleted_at");
         return nullptr;
       },
       false, "no such column: deleted_at", "Database error: no such column: deleted_at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(1)).ok());
    store.exec("DROP INDEX idx_live_newest");
    // Closes the store in this process, so the child opens the file afresh and has to try making
    // the index.
    reset_store_for_testing();
    // The child process that is not root must reach the file.
    for (auto p = store.data_folder(); p != store.root().parent_path(); p = p.parent_path()) {
      // Opens each folder from the data folder up to and including the temporary root, and stops
      // before its parent.
      fs::permissions(p, fs::perms::all);
    }
    // Runs after the loop, which would otherwise undo the permissions a case sets; the returned
    // object keeps the lock in place while the child runs.
    auto held = c.prepare(store);
    const std::string line = c.index_line.empty() ? "" : start + c.index_line;
    // For the locked file the expected text is "opened | 1 | " followed by the fixed start and
    // "database is locked".
    EXPECT_EQ(open_in_child(store, c.as_other_user), "opened | " + c.count + " | " + line);
    held.reset();
    // Files cannot be removed from a read-only folder except by root, so write access returns
    // before the temporary store goes away.
    fs::permissions(store.data_folder(), fs::perms::all);
  }
}
