/*
 * Checks the record queries against a SQLite table, fit_tests, from search through to restore.
 * Each test opens its own TempStore first, since the db_ functions take no store argument, then
 * stores rows through store_one or store_many. It moves those rows into the state under test with
 * raw SQL, because states such as a fixed created_at or a deletion in the past have no call of
 * their own here. Results are mostly compared as id lists through ids_of, which checks both the
 * selection and its order. Tests that lower a SQLite limit or install a progress handler do so on
 * the shared connection, so that setting affects every later call in the test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using fixtures::TempStore;

namespace {

// Throws on failure because the gtest ASSERT macros return without a value and so cannot stand in
// a function that returns an id. The exception fails the calling test.
int64_t store_one(const FitTestRecord& r) {
  auto out = db_store_watched_record(r);
  if (!out.ok() || !out->record_id) throw std::runtime_error("store failed");
  return *out->record_id;
}

// ids[i] belongs to sample_record(first + i), so tests can pick a row by its index. Pass a
// different first to keep a second batch from repeating the records of an earlier one.
std::vector<int64_t> store_many(int count, int first = 0) {
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(store_one(fixtures::sample_record(first + i)));
  return ids;
}

// Keeps the order of the records. One without an id becomes -999 instead of being dropped, so it
// shows up as a mismatch in the comparison.
std::vector<int64_t> ids_of(const std::vector<FitTestRecord>& records) {
  std::vector<int64_t> ids;
  for (const auto& r : records) ids.push_back(r.id.value_or(-999));
  return ids;
}

// Gives row `id` a created_at `seconds` after a fixed base, so order by created_at is known.
void set_created(const TempStore& store, int64_t id, int seconds) {
  // datetime() writes fixed-width text, so comparing the strings compares the times: 10 seconds
  // gives '2024-01-01 00:00:10', which sorts after '2024-01-01 00:00:09'.
  store.exec("UPDATE fit_tests SET created_at = datetime('2024-01-01 00:00:00', '+" +
             std::to_string(seconds) + " seconds') WHERE id = " + std::to_string(id));
}

}  // namespace

// ---- Search and count ----

TEST(Search, MatchesEachOfTheEightColumnsAndNothingElse) {
  TempStore store;
  const char* columns[] = {"id_number", "last_name",  "first_name",   "company",
                           "location",  "respirator", "manufacturer", "model"};
  // One row for each searched column, and a ninth whose marker goes into note.
  std::vector<int64_t> ids = store_many(9);
  for (int i = 0; i < 8; ++i) {
    // Row i gets its marker in column i alone, for example 'zq2x' in first_name. The digit keeps
    // the markers apart, and the trailing x means a search for "zq2" has to match part of a value,
    // not the whole of it.
    store.exec(std::string("UPDATE fit_tests SET ") + columns[i] + " = 'zq" + std::to_string(i) +
               "x' WHERE id = " + std::to_string(ids[i]));
  }
  store.exec("UPDATE fit_tests SET note = 'zq8x' WHERE id = " + std::to_string(ids[8]));
  for (int i = 0; i < 9; ++i) {
    auto page = db_search_records(1, 50, "zq" + std::to_string(i));
    ASSERT_TRUE(page.ok());
    if (i < 8) {
      EXPECT_EQ(ids_of(page->records), std::vector<int64_t>{ids[i]}) << columns[i];
      EXPECT_EQ(page->total, 1);
    } else {
      EXPECT_TRUE(page->records.empty()) << "note is not searched";
    }
  }
}

// Three last names, Smith, Van Smith and étienne, are enough to tell the rules apart by count.
// "SMITH" finds two because ASCII case is ignored, while " smith" finds just Van Smith, where a
// blank comes before the name. SQLite's LIKE folds case for ASCII letters only, which fits É
// finding nothing. "_" and "%" are expected to count all three rows, as LIKE wildcards do.
TEST(Search, SearchTextRules) {
  TempStore store;
  auto smith = fixtures::sample_record(1);
  smith.last_name = "Smith";
  auto van = fixtures::sample_record(2);
  van.last_name = "Van Smith";
  auto accented = fixtures::sample_record(3);
  // The escape ends at the t because t is not a hex digit. A name going on with a letter from a to
  // f would need the literal split there, or that letter would be read as part of the escape.
  accented.last_name = "\xC3\xA9tienne";  // étienne
  store_one(smith);
  store_one(van);
  store_one(accented);
  const int64_t all = 3;

  struct Case {
    std::optional<std::string> search;
    int64_t total;
  };
  const Case cases[] = {
      {std::nullopt, all},
      {"", all},
      {"   ", all},
      {"\t\xE3\x80\x80\n", all},  // tab, ideographic space, line feed: no filter
      {" smith", 1},              // leading blank kept in the pattern
      {"SMITH", 2},
      {"\xC3\x89tienne", 0},  // É does not match é
      {"\xC3\xA9tienne", 1},
      {"_", all},
      {"%", all},
      {"nobody", 0},
  };
  for (const auto& c : cases) {
    auto page = db_search_records(1, 10, c.search);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->total, c.total) << c.search.value_or("<none>");
    // The page size of 10 is larger than the table, so the rows returned must equal the total.
    EXPECT_EQ(static_cast<int64_t>(page->records.size()), c.total);
  }
}

// With 101 rows and 25 to a page there are five pages, the last holding one row; page 6 is empty
// but still reports five. Size 0 gives no rows and UINT32_MAX pages. With both arguments at
// UINT32_MAX the offset, (2^32 - 2) * (2^32 - 1), is beyond a signed 64-bit integer, and the call
// must still succeed with an empty page.
TEST(Search, PagingNumbers) {
  TempStore store;
  store_many(101);
  struct Case {
    uint32_t page, size;
    size_t records;
    uint32_t total_pages;
  };
  const Case cases[] = {
      {1, 25, 25, 5}, {5, 25, 1, 5},         {6, 25, 0, 5},
      {0, 25, 25, 5}, {1, 0, 0, UINT32_MAX}, {UINT32_MAX, UINT32_MAX, 0, 1},
      {1, 1, 1, 101},
  };
  for (const auto& c : cases) {
    auto page = db_search_records(c.page, c.size, std::nullopt);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->records.size(), c.records) << c.page << "/" << c.size;
    EXPECT_EQ(page->total, 101);
    // The page number comes back as it was asked for, so a request for page 0 reports 0 even
    // though it reads the rows of page 1.
    EXPECT_EQ(page->page, c.page);
    EXPECT_EQ(page->page_size, c.size);
    EXPECT_EQ(page->total_pages, c.total_pages) << c.page << "/" << c.size;
  }
  auto p0 = db_search_records(0, 10, std::nullopt);
  auto p1 = db_search_records(1, 10, std::nullopt);
  EXPECT_EQ(ids_of(p0->records), ids_of(p1->records));
}

// No matching rows means zero pages whatever the size. This takes precedence over the UINT32_MAX
// that size 0 gives when there are matches.
TEST(Search, EmptyTableAndNoMatchGiveZeroPages) {
  TempStore store;
  for (uint32_t size : {0u, 1u, 25u}) {
    auto page = db_search_records(1, size, std::nullopt);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->total, 0);
    EXPECT_EQ(page->total_pages, 0u);
  }
  store_many(3);
  EXPECT_EQ(db_search_records(1, 0, "nothing like this")->total_pages, 0u);
}

TEST(Search, NewestFirstWithIdBreakingTies) {
  TempStore store;
  auto ids = store_many(30);
  // Every row gets the same time, so apart from the one moved below, the order rests on the id
  // alone.
  store.exec("UPDATE fit_tests SET created_at = '2024-01-01 00:00:00'");
  set_created(store, ids[3], 10);  // the newest by time
  std::vector<int64_t> seen;
  // Thirty rows in pages of seven take five pages, four full ones and a last one of two.
  for (uint32_t p = 1; p <= 5; ++p) {
    auto page = db_search_records(p, 7, std::nullopt);
    ASSERT_TRUE(page.ok());
    for (auto id : ids_of(page->records)) seen.push_back(id);
  }
  ASSERT_EQ(seen.size(), 30u);
  EXPECT_EQ(seen[0], ids[3]);
  // is_sorted also accepts equal neighbours, so it would let a row through that appears on two
  // pages. The set size below rules that out, and together with the count of 30 it shows that no
  // row was lost between pages either.
  EXPECT_TRUE(std::is_sorted(seen.begin() + 1, seen.end(), std::greater<>()));
  EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 30u);
}

TEST(Search, SoftDeletedAndUnreadableRows) {
  TempStore store;
  auto ids = store_many(4);
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id = " +
             std::to_string(ids[0]));
  // This row stays live, so the counts include it, but it cannot be turned into a record. A list
  // leaves it out, while a lookup by its id reports a Database error, which keeps it distinct from
  // a missing record.
  store.exec("UPDATE fit_tests SET created_at = 12 WHERE id = " + std::to_string(ids[1]));
  auto page = db_search_records(1, 10, std::nullopt);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 3);
  EXPECT_EQ(page->records.size(), 2u);  // the unreadable row counts but is left out
  EXPECT_EQ(*db_count_records(), 3);
  auto rejected = db_get_record(ids[1]);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().kind(), ErrorKind::Database);
}

TEST(Search, AllRecordsPageIsTheNewestTenThousand) {
  TempStore store;
  // One recursive statement fills the table instead of 10005 separate stores. Row i is created i
  // seconds after the base, so the newest ten thousand run from n10005 down to n6, and n1 to n5
  // fall off the end.
  store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10005) "
      "INSERT INTO fit_tests (id_number, last_name, created_at) "
      "SELECT 'n' || i, 'L', datetime('2024-01-01', '+' || i || ' seconds') FROM n");
  auto all = db_get_all_records_page();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 10000u);
  EXPECT_EQ(all->front().id_number, "n10005");
  EXPECT_EQ(all->back().id_number, "n6");
}

// The newest-first reads of live rows (the page, the export cursor's ids) walk the live index
// in order instead of sorting the table; only ties within one second are sorted. Reads of an
// id list look each row up by id rather than walk that index.
TEST(Search, NewestFirstReadsWalkTheLiveIndexAndIdListsLookRowsUp) {
  TempStore store;
  auto ids = store_many(3);
  // Runs the four reads and collects the text and query plan of their statements. The asserts
  // inside the lambda leave the lambda alone, so the counts at the end also catch a read that did
  // not happen.
  auto plans = store.plans_of([&] {
    ASSERT_TRUE(db_get_all_records_page().ok());
    ASSERT_TRUE(RecordCursor::open_export(std::nullopt).ok());
    ASSERT_TRUE(RecordCursor::open_listed(ids).ok());
    ASSERT_TRUE(db_get_records_by_ids(ids).ok());
  });
  int ordered_reads = 0;
  int listed_reads = 0;
  for (const auto& [text, plan] : plans) {
    // The order clause marks the statements that matter here; any others are passed over. Changing
    // how that clause is written in the store means changing this text too.
    if (text.find("ORDER BY created_at DESC, id DESC") == std::string::npos) continue;
    if (text.find(" IN (") != std::string::npos) {
      ++listed_reads;
      EXPECT_NE(plan.find("USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << text << "\n" << plan;
      continue;
    }
    ++ordered_reads;
    EXPECT_NE(plan.find("INDEX idx_live_newest (deleted_at=?)"), std::string::npos) << text << "\n" << plan;
    // SQLite words the plan differently when it sorts just the trailing terms, so sorting ties by
    // id does not trip this check. A full sort of the rows does.
    EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << text << "\n" << plan;
  }
  // Without these counts the loop would pass with nothing to check if the text of the queries
  // changed. The two are the page and the ids of the whole-store cursor.
  EXPECT_EQ(ordered_reads, 2);
  // The whole-store cursor's first chunk; the listed cursor's ids and first chunk; the list.
  EXPECT_EQ(listed_reads, 4);
}

// ---- Lookup and selection ----

TEST(Lookup, ByIdFindsSoftDeletedAndNamesMissingIds) {
  TempStore store;
  auto id = store_one(fixtures::sample_record(1));
  // No WHERE is needed, as the table holds a single row.
  store.exec("UPDATE fit_tests SET deleted_at = '2024-02-02 10:00:00'");
  auto found = db_get_record(id);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->deleted_at, "2024-02-02 10:00:00");
  for (int64_t missing : {int64_t{42}, int64_t{-1}}) {
    auto r = db_get_record(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Record not found: Record " + std::to_string(missing) + " not found");
  }
}

TEST(Lookup, IdListsAndExports) {
  TempStore store;
  auto ids = store_many(5);
  for (int i = 0; i < 5; ++i) set_created(store, ids[i], i);
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id = " +
             std::to_string(ids[2]));

  // The deleted ids[2] and the unknown 9999 drop out without an error, and the repeated ids[4]
  // comes back once. What is left follows created_at, newest first, not the order asked for.
  auto some = db_get_records_by_ids({ids[0], ids[1], ids[2], ids[4], ids[4], 9999});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(ids_of(*some), (std::vector<int64_t>{ids[4], ids[1], ids[0]}));

  // An empty list selects nothing here, whereas the export below treats an empty list like an
  // absent one and returns all live rows. Callers cannot swap one function for the other without
  // handling that case.
  auto none = db_get_records_by_ids({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto live = std::vector<int64_t>{ids[4], ids[3], ids[1], ids[0]};
  EXPECT_EQ(ids_of(*db_get_export_records(std::nullopt)), live);
  EXPECT_EQ(ids_of(*db_get_export_records(std::vector<int64_t>{})), live);
  EXPECT_EQ(ids_of(*db_get_export_records(std::vector<int64_t>{ids[0], ids[3]})),
            (std::vector<int64_t>{ids[3], ids[0]}));
  EXPECT_EQ(ids_of(*db_get_all_records()), live);

  store.exec("UPDATE fit_tests SET deleted_at = datetime('now')");
  EXPECT_TRUE(db_get_all_records()->empty());
}

TEST(Lookup, IdListsLongerThanTheParameterLimitAreChunkedInOrder) {
  TempStore store;
  auto ids = store_many(23);
  // 7 and 23 have no common factor, so the 23 rows get 23 different times in an order unlike that
  // of their ids: index 3 gets second 21 and index 4 gets second 5. Sorting within each chunk and
  // joining the chunks would therefore give a wrong order.
  for (size_t i = 0; i < ids.size(); ++i)
    set_created(store, ids[i], static_cast<int>((i * 7) % 23));
  // Comes after the rows are stored, because an insert binds more than four parameters and would
  // fail under this limit.
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 4);
                return ok_result();
              }).ok());
  std::vector<int64_t> asked(ids.begin(), ids.end());
  asked.push_back(ids[0]);  // a repeat in another chunk
  auto chunked = db_get_records_by_ids(asked);
  ASSERT_TRUE(chunked.ok()) << chunked.error().message();
  // The read of all live rows takes no id list, so it serves as the reference for the order across
  // chunks.
  EXPECT_EQ(ids_of(*chunked), ids_of(*db_get_all_records()));
  EXPECT_EQ(chunked->size(), 23u);
}

TEST(Lookup, ListsThatFeedBackupsFailWhenSteppingFails) {
  TempStore store;
  store_many(50);
  // SQLite calls the handler about every 50 virtual machine steps, and a nonzero return interrupts
  // the statement. Reading 50 rows takes more steps than that, so the failure comes during the
  // read. The lists must then return the error, since a shortened list would look like a complete
  // backup.
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                sqlite3_progress_handler(
                    db, 50, [](void*) { return 1; }, nullptr);
                return ok_result();
              }).ok());
  auto all = db_get_all_records();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(), "Database error: interrupted");
  EXPECT_FALSE(db_get_export_records(std::nullopt).ok());
}

// ---- Cursor ----

namespace {

// Every record the cursor gives, in order; a store failure fails the test.
std::vector<int64_t> drain(RecordCursor& cursor) {
  std::vector<int64_t> ids;
  for (;;) {
    auto next = cursor.next();
    EXPECT_TRUE(next.ok()) << next.error().message();
    if (!next.ok() || *next == nullptr) return ids;
    ids.push_back((*next)->id.value_or(-999));
  }
}

// With 4, IN lists hold four ids: the cursor reads chunks of four, and id lists are sorted
// across lists. An insert needs 48.
void limit_parameters_to(int limit) {
  // A failed ASSERT here ends the helper, not the test that called it.
  ASSERT_TRUE(with_store_lock([&](sqlite3* db) -> Result<void> {
                sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, limit);
                return ok_result();
              }).ok());
}

}  // namespace

// The cursor reads in chunks, while the list functions read under one hold of the lock. Both must
// give the same records in the same order for an absent, an empty and a filled selection, so the
// list functions supply the expected ids.
TEST(Cursor, GivesTheSelectionsOfTheOneHoldReadsInTheirOrder) {
  TempStore store;
  auto ids = store_many(23);
  // Ties and NULLs in created_at, so the order leans on the id as well.
  for (size_t i = 0; i < ids.size(); ++i) set_created(store, ids[i], static_cast<int>((i * 7) % 5));
  store.exec("UPDATE fit_tests SET created_at = NULL WHERE id % 6 = 0");
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id % 5 = 0");
  limit_parameters_to(4);

  // Twelve entries make three lists of four under the limit. The repeated ids[3] falls in the
  // first and the second list, and 999999 matches no row, so duplicates and unknown ids are both
  // covered across lists.
  std::vector<int64_t> listed = {ids[20], ids[3], 999999, ids[7], ids[3], ids[10], ids[11],
                                 ids[0],  ids[22], ids[15], ids[4], ids[9]};
  struct Selection {
    const char* name;
    std::optional<std::vector<int64_t>> ids;
  };
  for (const Selection& selection : {Selection{"absent", std::nullopt}, Selection{"empty", std::vector<int64_t>{}},
                                     Selection{"listed", listed}}) {
    SCOPED_TRACE(selection.name);
    auto cursor = RecordCursor::open_export(selection.ids);
    ASSERT_TRUE(cursor.ok()) << cursor.error().message();
    auto expected = db_get_export_records(selection.ids);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(drain(*cursor), ids_of(*expected));
  }
  auto batch = RecordCursor::open_listed(listed);
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(drain(*batch), ids_of(*db_get_records_by_ids(listed)));
  // As with the plain id list, an empty list opens a cursor that ends at once, unlike open_export,
  // where it means all live rows.
  auto none = RecordCursor::open_listed({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(drain(*none).empty());
}

// Ten rows in chunks of four read newest first: 9 to 6, then 5 to 2, then 1 and 0, given as
// indexes into ids. The selection is fixed when the cursor opens, but the rows of a chunk are
// fetched on reaching it.
TEST(Cursor, ReadsEachChunkWhenItIsReached) {
  TempStore store;
  auto ids = store_many(10);
  for (size_t i = 0; i < ids.size(); ++i) set_created(store, ids[i], static_cast<int>(i));
  limit_parameters_to(4);
  auto cursor = RecordCursor::open_export(std::nullopt);
  ASSERT_TRUE(cursor.ok());
  auto first = cursor->next();
  ASSERT_TRUE(first.ok() && *first != nullptr);
  EXPECT_EQ((*first)->id, ids[9]);

  // Between chunks: a row of a later chunk is deleted, a new row is stored, and a row of the
  // chunk already read is changed. The later chunk no longer has the deleted row; the new row
  // was not part of the selection; the read chunk stays as it was read.
  ASSERT_TRUE(db_delete_record(ids[2]).ok());
  // Storing a row needs more parameters than the chunk limit allows, so the limit is raised for
  // the insert and put back before the cursor goes on.
  limit_parameters_to(100);
  store_one(fixtures::sample_record(50));
  limit_parameters_to(4);
  store.exec("UPDATE fit_tests SET note = 'changed' WHERE id = " + std::to_string(ids[8]));
  auto second = cursor->next();
  ASSERT_TRUE(second.ok() && *second != nullptr);
  // ids[8] was fetched together with ids[9] by the first next(), so the changed note is not seen.
  EXPECT_EQ((*second)->note, "note-8");
  EXPECT_EQ(drain(*cursor), (std::vector<int64_t>{ids[7], ids[6], ids[5], ids[4], ids[3], ids[1], ids[0]}));

  // A chunk that cannot be read ends the read with the store's error.
  auto failing = RecordCursor::open_export(std::nullopt);
  ASSERT_TRUE(failing.ok());
  // Four records use up the first chunk, so the next call has to go back to the store.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(failing->next().ok());
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                // With an interval of one step even a very short statement is interrupted. The
                // handler stays in place, so opening another cursor fails as well, because opening
                // already reads the ids.
                sqlite3_progress_handler(db, 1, [](void*) { return 1; }, nullptr);
                return ok_result();
              }).ok());
  auto broken = failing->next();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Database error: interrupted");
  EXPECT_FALSE(RecordCursor::open_export(std::nullopt).ok());
}

// ---- Deletion ----

TEST(Deletion, EveryRowState) {
  TempStore store;
  struct Case {
    std::string name;
    std::string setup;  // SQL on row :id (before the delete)
    bool row_kept;
  };
  const Case cases[] = {
      {"local", "", false},
      {"synced",
       "UPDATE fit_tests SET sync_id = 's-:id', is_synced = 1, updated_at = '2020-01-01 00:00:00' "
       "WHERE id = :id",
       true},
      {"empty sync id", "UPDATE fit_tests SET sync_id = '', is_synced = 1 WHERE id = :id", true},
      {"deleted pending",
       "UPDATE fit_tests SET sync_id = 's-:id', is_synced = 0, deleted_at = '2020-01-01 00:00:00', "
       "updated_at = "
       "'2020-01-01 00:00:00' WHERE id = :id",
       true},
      {"deleted confirmed",
       "UPDATE fit_tests SET sync_id = 's-:id', is_synced = 1, deleted_at = '2020-01-01 00:00:00', "
       "updated_at = "
       "'2020-01-01 00:00:00' WHERE id = :id",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = store_one(fixtures::sample_record(n++));
    std::string sql = c.setup;
    // Replaces each :id in turn, so for row 2 the text 's-:id' becomes 's-2'. The loop ends
    // because the digits put in can never form a new :id.
    for (size_t at; (at = sql.find(":id")) != std::string::npos;)
      sql.replace(at, 3, std::to_string(id));
    if (!sql.empty()) store.exec(sql);
    ASSERT_TRUE(db_delete_record(id).ok()) << c.name;
    std::string where = " FROM fit_tests WHERE id = " + std::to_string(id);
    EXPECT_EQ(store.query_int("SELECT COUNT(*)" + where), c.row_kept ? 1 : 0) << c.name;
    if (c.row_kept) {
      EXPECT_EQ(store.query_int("SELECT is_synced" + where), 0) << c.name;
      // The setups use stamps from 2020, so a value after 2021 proves that the delete wrote a new
      // time, also on rows that were deleted before. Both columns must carry the same stamp.
      EXPECT_EQ(store.query_int("SELECT deleted_at = updated_at AND deleted_at > '2021'" + where),
                1)
          << c.name;
      EXPECT_EQ(
          store.query_int("SELECT COUNT(*) FROM fit_tests WHERE deleted_at IS NULL AND id = " +
                          std::to_string(id)),
          0);
      auto found = db_get_record(id);
      ASSERT_TRUE(found.ok());
      EXPECT_TRUE(found->deleted_at.has_value());
    } else {
      // Once the row is gone, a second delete reports it as missing, unlike a kept row.
      auto again = db_delete_record(id);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().message(),
                "Record not found: Record " + std::to_string(id) + " not found");
    }
  }
  auto missing = db_delete_record(-1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Record not found: Record -1 not found");
}

TEST(Deletion, Lists) {
  TempStore store;
  auto ids = store_many(3);  // local rows
  // 3, 5, 9 where the middle one does not exist
  auto r = db_delete_records({ids[0], 99999, ids[2]});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Record not found: Record 99999 not found");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(ids[0])),
            0);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(ids[2])),
            1);

  // The first mention removes the local row, so the second no longer finds it and the call fails
  // with the row already gone.
  auto twice_local = db_delete_records({ids[1], ids[1]});
  ASSERT_FALSE(twice_local.ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(ids[1])),
            0);

  store.exec("UPDATE fit_tests SET sync_id = 'x', is_synced = 1 WHERE id = " +
             std::to_string(ids[2]));
  // A synced row survives its deletion, so the second mention finds it again. The result counts
  // deletions, not distinct rows, hence 2 for one row.
  auto twice_synced = db_delete_records({ids[2], ids[2]});
  ASSERT_TRUE(twice_synced.ok());
  EXPECT_EQ(*twice_synced, 2u);

  auto empty = db_delete_records({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
}

TEST(Deletion, ClearRemovesEveryRowAndKeepsSettings) {
  TempStore store;
  EXPECT_EQ(*db_clear_records(), 0u);
  auto ids = store_many(4);
  // Rows already marked as deleted are cleared and counted too, which is why four are expected
  // below.
  store.exec("UPDATE fit_tests SET sync_id = 'a', deleted_at = datetime('now') WHERE id = " +
             std::to_string(ids[0]));
  ASSERT_TRUE(db_save_setting("theme", "dark").ok());
  ASSERT_TRUE(db_save_sync_cursor("c1").ok());
  auto cleared = db_clear_records();
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared, 4u);
  EXPECT_EQ(*db_get_setting("theme"), "dark");
  EXPECT_EQ(*db_load_sync_cursor(), "c1");
  // New ids go on past the cleared ones, so an old id cannot come to mean a different record.
  EXPECT_GT(store_one(fixtures::sample_record(1)), ids.back());
}

// ---- Restore ----

namespace {

// Keeps the counts beside the status because db_restore_records returns them through references.
// They can therefore be checked after a failure as well.
struct Restored {
  uint64_t skipped = 0, restored = 0;
  Result<void> status = ok_result();
};

Restored restore(bool merge, const std::vector<FitTestRecord>& records) {
  Restored out;
  out.status = db_restore_records(merge, records, out.skipped, out.restored);
  return out;
}

}  // namespace

TEST(Restore, ModesAndCounts) {
  TempStore store;
  auto a = fixtures::sample_record(1), b = fixtures::sample_record(2),
       c = fixtures::sample_record(3);

  auto r = restore(true, {});
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.restored + r.skipped, 0u);

  r = restore(true, {a, b, a});  // into an empty table: the repeat is skipped
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.restored, 2u);
  EXPECT_EQ(r.skipped, 1u);

  r = restore(true, {a, b});  // the backup of the unchanged store
  EXPECT_EQ(r.restored, 0u);
  EXPECT_EQ(r.skipped, 2u);

  // A different last_name is enough for the merge to see a new record, so it is stored and not
  // skipped.
  auto a_upper = a;
  a_upper.last_name = "LAST1";
  r = restore(true, {a_upper});
  EXPECT_EQ(r.restored, 1u);

  // Leaves a deleted row with a sync id behind, to show that replacing removes such rows as well
  // as live ones.
  store.exec(
      "UPDATE fit_tests SET deleted_at = datetime('now'), sync_id = 'q' WHERE last_name = 'LAST1'");
  int64_t max_before = store.query_int("SELECT MAX(id) FROM fit_tests");
  // The backup's own id, times, deletion mark and sync state must not be taken over: the rows
  // checked below have new ids, a fresh created_at, no update or deletion time, and count as not
  // synced.
  c.id = 1;
  c.created_at = "2000-01-01 00:00:00";
  c.sync_id = "server";
  c.updated_at = "x";
  c.deleted_at = "y";
  c.is_synced = 1;
  // Replacing does not look for duplicates, so both copies are stored, where a merge would have
  // skipped the second.
  r = restore(false, {c, c});
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.restored, 2u);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 2);
  EXPECT_EQ(
      store.query_int(
          "SELECT COUNT(*) FROM fit_tests WHERE id > " + std::to_string(max_before) +
          " AND updated_at IS NULL AND deleted_at IS NULL AND is_synced = 0 "
          "AND created_at > '2020'"),
      2);
  // The first copy keeps the sync id it carries, pending; the second finds it taken.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id = 'server'"), 1);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id IS NULL"), 1);

  // An empty backup in replace mode empties the table, while the empty merge at the start of the
  // test succeeded without storing or skipping anything.
  r = restore(false, {});
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

TEST(Restore, AFailurePartWayLeavesTheStoreUnchanged) {
  TempStore store;
  auto ids = store_many(3);
  store.exec("UPDATE fit_tests SET sync_id = 'k' WHERE id = " + std::to_string(ids[0]));
  // RAISE(ABORT) undoes the failing insert but leaves the transaction and its earlier changes in
  // place. The restore itself has to roll those back.
  store.exec(
      "CREATE TRIGGER boom BEFORE INSERT ON fit_tests WHEN NEW.note = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  auto bad = fixtures::sample_record(50);
  bad.note = "boom";
  for (bool merge : {false, true}) {
    // The failing record comes third, so two inserts have already happened, and in replace mode
    // the old rows are to be discarded as well. The store must still end up with its three
    // original rows, and restored must read 0, not 2.
    auto r = restore(merge, {fixtures::sample_record(40), fixtures::sample_record(41), bad,
                             fixtures::sample_record(42)});
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message(), "Database error: injected failure");
    EXPECT_EQ(r.restored, 0u);
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 3) << merge;
    EXPECT_EQ(store.query_text("SELECT group_concat(id) FROM fit_tests ORDER BY id"),
              std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]));
    // The sync id shows that the original row is still there, not a fresh copy of it.
    EXPECT_EQ(
        store.query_text("SELECT sync_id FROM fit_tests WHERE id = " + std::to_string(ids[0])),
        "k");
  }
  // The store still works afterwards (no transaction left open).
  EXPECT_TRUE(restore(true, {fixtures::sample_record(60)}).status.ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 4);
}

TEST(Restore, UnavailableStoreRunsNothing) {
  // Constructed with false, the store cannot take the restore. The error arrives through the
  // status like any other, and nothing is counted as restored.
  TempStore store(false);
  auto r = restore(false, {fixtures::sample_record(1)});
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "Database error: Query is not read-only");
  EXPECT_EQ(r.restored, 0u);
}
