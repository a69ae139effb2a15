#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "database/server_records.h"
#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "util/crypto.h"

using namespace sealbook;
using fixtures::TempStore;

namespace {

int64_t store_local(int n) {
  return *db_store_watched_record(fixtures::sample_record(n))->record_id;
}

std::vector<std::string> numbers_of(const std::vector<FitTestRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id_number);
  return out;
}

}  // namespace

TEST(SyncBookkeeping, EmptyTable) {
  TempStore store;
  EXPECT_EQ(*db_count_synced_records(), 0);
  EXPECT_EQ(*db_count_unsynced_records(), 0);
  EXPECT_TRUE(db_get_unsynced_records()->empty());
  EXPECT_TRUE(db_get_deleted_unsynced_records()->empty());
  EXPECT_EQ(*db_purge_synced_deletions(), 0u);
  EXPECT_EQ(*db_find_record_by_sync_id("nothing"), std::nullopt);
}

TEST(SyncBookkeeping, PushQueueOrderAndLists) {
  TempStore store;
  int64_t local = store_local(1);
  int64_t late = store_local(2);
  int64_t early = store_local(3);
  int64_t pending = store_local(4);
  int64_t confirmed = store_local(5);
  store.exec(
      "UPDATE fit_tests SET sync_id = 'late', is_synced = 0, updated_at = '2024-03-01 00:00:00' "
      "WHERE id = " +
      std::to_string(late));
  store.exec(
      "UPDATE fit_tests SET sync_id = 'early', is_synced = 0, updated_at = '2024-01-01 00:00:00' "
      "WHERE id = " +
      std::to_string(early));
  store.exec(
      "UPDATE fit_tests SET sync_id = 'p', is_synced = 0, updated_at = '2024-02-01 00:00:00', "
      "deleted_at = "
      "'2024-02-01 00:00:00' WHERE id = " +
      std::to_string(pending));
  store.exec(
      "UPDATE fit_tests SET sync_id = 'c', is_synced = 1, deleted_at = '2024-02-01 00:00:00' WHERE "
      "id = " +
      std::to_string(confirmed));
  (void)local;

  EXPECT_EQ(numbers_of(*db_get_unsynced_records()),
            (std::vector<std::string>{"ID1", "ID3", "ID4", "ID2"}));
  EXPECT_EQ(numbers_of(*db_get_deleted_unsynced_records()), std::vector<std::string>{"ID4"});
  EXPECT_EQ(*db_count_unsynced_records(), 4);
  EXPECT_EQ(*db_count_synced_records(), 0);

  ASSERT_TRUE(db_mark_record_synced(local, "srv-1").ok());
  EXPECT_EQ(*db_count_synced_records(), 1);
  auto marked = db_find_record_by_sync_id("srv-1");
  ASSERT_TRUE(marked.ok() && marked->has_value());
  EXPECT_EQ((*marked)->is_synced, 1);
  EXPECT_TRUE((*marked)->updated_at.has_value());

  ASSERT_TRUE(db_mark_record_synced(pending, "p").ok());  // a soft-deleted row keeps deleted_at
  EXPECT_EQ(store.query_int("SELECT deleted_at IS NOT NULL FROM fit_tests WHERE id = " +
                            std::to_string(pending)),
            1);
  EXPECT_EQ(*db_purge_synced_deletions(), 2u);  // pending (now confirmed) and confirmed
  EXPECT_EQ(*db_purge_synced_deletions(), 0u);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 3);

  EXPECT_TRUE(db_mark_record_synced(99999, "none").ok());  // no row: success
  auto clash = db_mark_record_synced(late, "srv-1");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "Database error: UNIQUE constraint failed: fit_tests.sync_id");
  EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests WHERE id = " + std::to_string(late)),
            "late");
}

TEST(SyncBookkeeping, PulledRecordsAndExactDuplicates) {
  TempStore store;
  auto existing = fixtures::sample_record(1);
  store_local(1);

  struct Case {
    std::string name;
    std::function<void(FitTestRecord&)> change;
    bool inserted;
  };
  const Case cases[] = {
      {"equal in all 13 columns", [](auto&) {}, false},
      {"differs only in the note", [](auto& r) { r.note = "other note"; }, false},
      {"differs in an exercise value", [](auto& r) { r.deep_breathing_fit_factor = "1"; }, false},
      {"differs in letter case", [](auto& r) { r.company = "COMPANY-1"; }, true},
      {"differs by a blank", [](auto& r) { r.model = "model-1 "; }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = existing;
    c.change(r);
    auto id = db_insert_pulled_record(r, "sync-" + std::to_string(n++), "2024-05-05T00:00:00Z");
    ASSERT_TRUE(id.ok()) << c.name;
    EXPECT_EQ(*id != 0, c.inserted) << c.name;
  }
  // Soft-deleted rows count too.
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now')");
  EXPECT_EQ(*db_insert_pulled_record(existing, "again", "t"), 0);

  auto fresh = fixtures::sample_record(7);
  auto id = db_insert_pulled_record(fresh, "srv-7", "2024-06-01T10:00:00.000Z");
  ASSERT_TRUE(id.ok());
  ASSERT_GT(*id, 0);
  auto row = db_find_record_by_sync_id("srv-7");
  ASSERT_TRUE(row.ok() && row->has_value());
  const auto& got = **row;
  EXPECT_EQ(got.id, *id);
  EXPECT_EQ(got.is_synced, 1);
  EXPECT_EQ(got.deleted_at, std::nullopt);
  EXPECT_EQ(got.updated_at, "2024-06-01T10:00:00.000Z");
  EXPECT_EQ(store.query_int(
                "SELECT created_at >= datetime('now', '-1 minute') FROM fit_tests WHERE id = " +
                std::to_string(*id)),
            1);
  EXPECT_EQ(got.overall_fit_factor, fresh.overall_fit_factor);

  auto dup_sync = db_insert_pulled_record(fixtures::sample_record(8), "srv-7", "t");
  ASSERT_FALSE(dup_sync.ok());
  EXPECT_EQ(dup_sync.error().kind(), ErrorKind::Database);
}

TEST(SyncBookkeeping, ServerUpdateRevivesASoftDeletedRow) {
  TempStore store;
  int64_t id = store_local(1);
  ASSERT_TRUE(db_mark_record_synced(id, "srv-1").ok());
  ASSERT_TRUE(db_delete_record(id).ok());  // soft delete: the server knows the row
  EXPECT_EQ(*db_count_records(), 0);

  auto server = fixtures::sample_record(2);
  server.note = "from the server";
  ASSERT_TRUE(db_update_record_from_server("srv-1", server, "2025-01-01T00:00:00Z").ok());
  auto back = db_get_record(id);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->deleted_at, std::nullopt);
  EXPECT_EQ(back->is_synced, 1);
  EXPECT_EQ(back->updated_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(back->note, "from the server");
  EXPECT_EQ(back->sync_id, "srv-1");
  EXPECT_EQ(*db_count_records(), 1);

  EXPECT_TRUE(db_update_record_from_server("no-such", server, "t").ok());
  EXPECT_TRUE(db_delete_by_sync_id("no-such").ok());
  ASSERT_TRUE(db_delete_by_sync_id("srv-1").ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

namespace {

// Writes one server record as a pull page does and says what became of it.
ServerWriteOutcome apply_one(const FitTestRecord& record, const std::string& sync_id) {
  const std::string updated_at = "2025-02-03T04:05:06Z";
  std::vector<ServerWriteOutcome> outcomes;
  auto applied =
      db_apply_server_records({ServerWrite{&sync_id, &record, &updated_at}}, {}, outcomes);
  EXPECT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(outcomes.size(), 1u);
  return outcomes.empty() ? ServerWriteOutcome::duplicate : outcomes.front();
}

}  // namespace

// A server record arriving where a copy of it may have been made here. A row whose sync id the
// server never confirmed becomes the server's record only when it is the same record (its
// empty fields filled); any value of its own that differs keeps the row as it is, and the
// server's record is then stored as the exact-duplicate rule says.
TEST(SyncBookkeeping, AServerRecordTakesOnlyALocalRowThatIsTheSameRecord) {
  struct Case {
    std::string name;
    std::string setup;                           // SQL on the local row (id 1), sample_record(1)
    std::function<void(FitTestRecord&)> server;  // the server's record, from sample_record(1)
    ServerWriteOutcome outcome;
    std::string rows;  // first name | note | is_synced | sync id, per row in id order
  };
  auto note_from_server = [](FitTestRecord& r) { r.note = "from the server"; };
  const Case cases[] = {
      {"a copy without a sync id that lacks a field", "UPDATE fit_tests SET note = ''",
       note_from_server, ServerWriteOutcome::named, "First1|from the server|1|srv"},
      {"a copy with a value the server lacks", "", [](FitTestRecord& r) { r.note.clear(); },
       ServerWriteOutcome::named, "First1|note-1|0|srv"},
      {"a copy with a note of its own", "", note_from_server, ServerWriteOutcome::duplicate,
       "First1|note-1|0|-"},
      {"a copy with a corrected first name", "UPDATE fit_tests SET first_name = 'Jane'",
       note_from_server, ServerWriteOutcome::inserted,
       "Jane|note-1|0|- ; First1|from the server|1|srv"},
      {"a copy with another fit factor", "UPDATE fit_tests SET overall_fit_factor = '9999'", {},
       ServerWriteOutcome::inserted, "First1|note-1|0|- ; First1|note-1|1|srv"},
      {"a copy whose own sync id the server never confirmed", "UPDATE fit_tests SET sync_id = 'own'",
       {}, ServerWriteOutcome::named, "First1|note-1|1|srv"},
      {"a copy holding another sync id the server confirmed: the smaller one stays",
       "UPDATE fit_tests SET sync_id = 'own', is_synced = 1, updated_at = 'then'", {},
       ServerWriteOutcome::twin, "First1|note-1|1|own ; First1|note-1|0|srv"},
      {"a copy deleted here: its deletion goes under the server's id",
       "UPDATE fit_tests SET sync_id = 'own', deleted_at = 'then'", {},
       ServerWriteOutcome::named, "First1|note-1|0|srv"},
      {"a copy with another test time", "UPDATE fit_tests SET test_time = '23:59'", {},
       ServerWriteOutcome::inserted, "First1|note-1|0|- ; First1|note-1|1|srv"},
      {"two rows with the key: the one that is the same",
       "UPDATE fit_tests SET first_name = 'Jane'; INSERT INTO fit_tests (id_number, test_date, "
       "test_time, last_name) SELECT id_number, test_date, test_time, last_name FROM fit_tests",
       {}, ServerWriteOutcome::named, "Jane|note-1|0|- ; First1|note-1|1|srv"},
      // The row holds the server record's sync id.
      {"its unconfirmed id, the same record", "UPDATE fit_tests SET sync_id = 'srv', note = ''",
       note_from_server, ServerWriteOutcome::updated, "First1|from the server|1|srv"},
      {"its unconfirmed id names another person",
       "UPDATE fit_tests SET sync_id = 'srv', first_name = 'Jane'", {},
       ServerWriteOutcome::inserted, "Jane|note-1|0|new ; First1|note-1|1|srv"},
      {"its confirmed id: another device's edit wins",
       "UPDATE fit_tests SET sync_id = 'srv', first_name = 'Jane', is_synced = 1, "
       "updated_at = 'then'",
       {}, ServerWriteOutcome::updated, "First1|note-1|1|srv"},
      {"a deletion under an unconfirmed id of another person",
       "UPDATE fit_tests SET sync_id = 'srv', first_name = 'Jane', deleted_at = 'then'", {},
       ServerWriteOutcome::inserted, "First1|note-1|1|srv"},
      {"a record whose row went in a Clear",
       "INSERT INTO server_records (sync_id, id_number, test_date, test_time, last_name, "
       "fields_digest, removed_here) VALUES ('srv', 'ID1', '2024-01-02', '10:01', 'Last1', 'x', 1); "
       "DELETE FROM fit_tests",
       {}, ServerWriteOutcome::removed_here, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    ASSERT_EQ(*db_store_watched_record(fixtures::sample_record(1))->record_id, 1);
    if (!c.setup.empty()) store.exec(c.setup);
    auto server = fixtures::sample_record(1);
    if (c.server) c.server(server);
    EXPECT_EQ(apply_one(server, "srv"), c.outcome);
    EXPECT_EQ(store.query_text(
                  "SELECT IFNULL(group_concat(first_name || '|' || note || '|' || is_synced || '|' "
                  "|| CASE WHEN sync_id IS NULL THEN '-' WHEN sync_id IN ('srv', 'own') THEN "
                  "sync_id ELSE 'new' END, ' ; '), '') FROM (SELECT * FROM fit_tests ORDER BY id)"),
              c.rows);
    // Whatever became of the rows, the server's record is known by its sync id.
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM server_records WHERE sync_id = 'srv'"), 1);
  }
}

// After the server's records were read from the start, a deletion waiting to be pushed whose
// sync id the server holds no live record of is ended; every other row stays as it was.
TEST(SyncBookkeeping, DeletionsTheServerDoesNotHoldEndAfterAWholeReading) {
  TempStore store;
  struct Case {
    std::string name;
    std::string set;  // the SET clause for the row
    bool stays;
  };
  const Case cases[] = {
      {"pending deletion the server holds",
       "sync_id = 'held', is_synced = 0, deleted_at = 'd', updated_at = 'd'", true},
      {"pending deletion the server lacks",
       "sync_id = 'lost', is_synced = 0, deleted_at = 'd', updated_at = 'd'", false},
      {"pending deletion of an id never confirmed",
       "sync_id = 'never', is_synced = 0, deleted_at = 'd', updated_at = NULL", false},
      {"confirmed deletion, left to the purge",
       "sync_id = 'confirmed', is_synced = 1, deleted_at = 'd', updated_at = 'd'", true},
      {"live and pending", "sync_id = 'pushing', is_synced = 0", true},
      {"local", "is_synced = 0", true},
      {"synced", "sync_id = 'synced', is_synced = 1, updated_at = 'u'", true},
  };
  std::vector<int64_t> ids;
  for (const auto& c : cases) {
    ids.push_back(store_local(static_cast<int>(ids.size()) + 1));
    store.exec("UPDATE fit_tests SET " + c.set + " WHERE id = " + std::to_string(ids.back()));
  }
  auto finished = db_finish_deletions_not_on_server({"held", "pushing", "synced", "elsewhere"});
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  EXPECT_EQ(*finished, 2u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(
        store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(ids[i])),
        cases[i].stays ? 1 : 0)
        << cases[i].name;
  }
  EXPECT_EQ(*db_finish_deletions_not_on_server({}), 1u);  // "held" too, once the server lacks it
}

// Deleting a row whose sync id the server never confirmed keeps its updated_at empty, which
// is what sends the next cycle to read the server's records from the start; a row the server
// named (marked synced, even while it was deleted in flight, or pulled) does not.
TEST(SyncBookkeeping, ADeletionRemembersWhetherTheServerEverConfirmedTheSyncId) {
  struct Case {
    std::string name;
    std::function<void(int64_t)> before;
    bool unconfirmed;
  };
  const Case cases[] = {
      {"id stored for a push that failed",
       [](int64_t id) {
         ASSERT_TRUE(db_store_new_sync_ids({NewSyncId{id, "fresh"}}).ok());
       },
       true},
      {"marked synced", [](int64_t id) { ASSERT_TRUE(db_mark_record_synced(id, "marked").ok()); },
       false},
      {"deleted while its push was in flight, then named by the answer",
       [](int64_t id) {
         ASSERT_TRUE(db_store_new_sync_ids({NewSyncId{id, "flight"}}).ok());
         ASSERT_TRUE(db_delete_record(id).ok());
         ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{id, "flight", std::nullopt}}).ok());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    const int64_t id = store_local(1);
    c.before(id);
    ASSERT_TRUE(db_delete_record(id).ok());
    EXPECT_EQ(store.query_int("SELECT deleted_at IS NOT NULL AND is_synced = 0 FROM fit_tests"), 1);
    EXPECT_EQ(store.query_int("SELECT updated_at IS NULL FROM fit_tests"), c.unconfirmed ? 1 : 0);
    EXPECT_EQ(*db_has_unconfirmed_deletions(), c.unconfirmed);
  }
}

// Clear and a replacing restore keep what the server holds, marking the records whose rows
// they removed: a pull does not bring those back, and a copy stored again (a report, a CSV
// file) takes its record's sync id before the push instead of going out as a new record.
TEST(SyncBookkeeping, ClearingKeepsTheServerRecordsAndAStoredCopyTakesItsSyncIdAgain) {
  struct Case {
    std::string name;
    std::function<void()> remove_all;
  };
  const Case cases[] = {
      {"Clear Database", [] { ASSERT_TRUE(db_clear_records().ok()); }},
      {"a replacing restore",
       [] {
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(
             db_restore_records(false, {fixtures::sample_record(9)}, skipped, restored).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    const int64_t synced = store_local(1);
    store_local(2);  // never pushed: the server does not know it
    ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{synced, "s1", std::nullopt}}).ok());
    EXPECT_EQ(store.query_text("SELECT group_concat(sync_id || ':' || removed_here) FROM "
                               "server_records"),
              "s1:0");
    c.remove_all();
    EXPECT_EQ(store.query_text("SELECT group_concat(sync_id || ':' || removed_here) FROM "
                               "server_records"),
              "s1:1");
    EXPECT_EQ(apply_one(fixtures::sample_record(1), "s1"), ServerWriteOutcome::removed_here);
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id_number = 'ID1'"), 0);

    // The same report stored again; a record the server does not know keeps no sync id.
    store_local(1);
    store_local(3);
    auto pending = db_get_unsynced_records();
    ASSERT_TRUE(pending.ok());
    ASSERT_TRUE(db_take_known_sync_ids(*pending).ok());
    EXPECT_EQ(store.query_text("SELECT IFNULL(sync_id, '-') FROM fit_tests WHERE id_number = 'ID1'"),
              "s1");
    EXPECT_EQ(store.query_text("SELECT IFNULL(sync_id, '-') FROM fit_tests WHERE id_number = 'ID3'"),
              "-");
    size_t named = 0;
    for (const auto& r : *pending) named += r.sync_id == std::optional<std::string>("s1");
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(store.query_int("SELECT removed_here FROM server_records WHERE sync_id = 's1'"), 0);
  }
}

// A row carrying a sync id (from a CSV file or a backup) that names another record the server
// holds is given a new one before the push, so the push cannot write over that record.
TEST(SyncBookkeeping, ARowWhoseSyncIdNamesAnotherServerRecordGetsANewOne) {
  TempStore store;
  const int64_t other = store_local(1);
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{other, "s1", std::nullopt}}).ok());
  ASSERT_TRUE(db_clear_records().ok());
  auto carried = fixtures::sample_record(5);
  carried.sync_id = "s1";
  uint64_t skipped = 0, restored = 0;
  ASSERT_TRUE(db_restore_records(true, {carried}, skipped, restored).ok());
  ASSERT_EQ(store.query_text("SELECT sync_id FROM fit_tests"), "s1");
  auto pending = db_get_unsynced_records();
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(db_take_known_sync_ids(*pending).ok());
  ASSERT_EQ(pending->size(), 1u);
  ASSERT_TRUE(pending->front().sync_id.has_value());
  EXPECT_NE(*pending->front().sync_id, "s1");
  EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests"), *pending->front().sync_id);
  EXPECT_EQ(store.query_text("SELECT first_name FROM fit_tests"), "First5");
}

// A store made by an earlier build learns once, from its rows, which records the server holds.
TEST(SyncBookkeeping, AnExistingStoreLearnsTheServerRecordsFromItsSyncedRows) {
  TempStore store;
  const int64_t pushed = store_local(1);
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{pushed, "pushed", std::nullopt}}).ok());
  apply_one(fixtures::sample_record(2), "pulled");
  const int64_t deleted = store_local(3);
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{deleted, "deleted", std::nullopt}}).ok());
  ASSERT_TRUE(db_delete_record(deleted).ok());  // still held by the server until pushed
  store_local(4);
  auto carried = fixtures::sample_record(5);
  carried.sync_id = "carried";  // never confirmed
  uint64_t skipped = 0, restored = 0;
  ASSERT_TRUE(db_restore_records(true, {carried}, skipped, restored).ok());
  store.exec("DROP TABLE server_records");
  ASSERT_TRUE(with_store_lock([](sqlite3* db) { return make_server_records(db); }).ok());
  EXPECT_EQ(store.query_text("SELECT group_concat(sync_id, ' ') FROM (SELECT sync_id FROM "
                             "server_records ORDER BY sync_id)"),
            "deleted pulled pushed");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM server_records WHERE fields_digest = '" +
                            record_fields_digest(fixtures::sample_record(1)) + "'"),
            1);
  ASSERT_TRUE(with_store_lock([](sqlite3* db) { return make_server_records(db); }).ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM server_records"), 3);
}

// The look for a local copy runs for every pulled record that no row names: it must find the
// copy through the duplicate index, not by walking the table (or every row without a sync id).
TEST(SyncBookkeeping, TheLookForALocalCopyUsesTheDuplicateIndex) {
  TempStore store;
  for (int i = 1; i <= 20; ++i) store_local(i);
  auto plans = store.plans_of([&] { apply_one(fixtures::sample_record(40), "srv-40"); });
  int looks = 0;
  for (const auto& [text, plan] : plans) {
    if (text.find("INDEXED BY idx_exact_duplicate") == std::string::npos) continue;
    ++looks;
    EXPECT_NE(plan.find("INDEX idx_exact_duplicate (id_number=? AND test_date=? AND test_time=? "
                        "AND last_name=?)"),
              std::string::npos)
        << text << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << text << "\n" << plan;
  }
  EXPECT_EQ(looks, 1);
}

namespace {

// Each row in id order: its sync id, note, is_synced, and whether it is live.
std::string rows_of(const TempStore& store) {
  return store.query_text(
      "SELECT IFNULL(group_concat(IFNULL(sync_id, '-') || '|' || note || '|' || is_synced || '|' "
      "|| CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'deleted' END, ' ; '), '') FROM "
      "(SELECT * FROM fit_tests ORDER BY id)");
}

std::string deletions_to_push() {
  auto deleted = db_get_deleted_unsynced_records();
  EXPECT_TRUE(deleted.ok());
  std::vector<std::string> ids;
  for (const auto& r : *deleted) ids.push_back(r.sync_id.value_or("-"));
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

}  // namespace

// The server holds one record twice (two devices sent their copies at one moment): a row here
// holds it under one confirmed sync id when a pull brings the other. Every device keeps the
// smaller id, the row keeps the values of both, and the larger id goes to the server as this
// device's deletion; a deletion made here goes for both.
TEST(SyncBookkeeping, TwinsOfOneRecordBecomeOneUnderTheSmallerSyncId) {
  struct Case {
    std::string name;
    std::string setup;   // SQL on the local row (id 1), sample_record(1)
    std::string pulled;  // the sync id the pull brings
    std::function<void(FitTestRecord&)> server;
    ServerWriteOutcome outcome;
    std::string rows;
    std::string deletions;
  };
  auto no_note = [](FitTestRecord& r) { r.note.clear(); };
  const Case cases[] = {
      {"the pulled id is smaller; the server's copy fills the row",
       "UPDATE fit_tests SET sync_id = 'b', note = '', is_synced = 1, updated_at = 'then'", "a",
       {}, ServerWriteOutcome::twin, "a|note-1|1|live ; b||0|deleted", "b"},
      {"the pulled id is smaller; the row has a note the server's copy lacks",
       "UPDATE fit_tests SET sync_id = 'b', is_synced = 1, updated_at = 'then'", "a", no_note,
       ServerWriteOutcome::twin, "a|note-1|0|live ; b|note-1|0|deleted", "b"},
      {"the row's id is smaller and takes the note only the pulled copy has",
       "UPDATE fit_tests SET sync_id = 'a', note = '', is_synced = 1, updated_at = 'then'", "b",
       {}, ServerWriteOutcome::twin, "a|note-1|0|live ; b|note-1|0|deleted", "b"},
      {"the row's id is smaller and the copies are equal",
       "UPDATE fit_tests SET sync_id = 'a', is_synced = 1, updated_at = 'then'", "b", {},
       ServerWriteOutcome::twin, "a|note-1|1|live ; b|note-1|0|deleted", "b"},
      {"the row was deleted here: the twin goes too",
       "UPDATE fit_tests SET sync_id = 'b', is_synced = 0, updated_at = 'then', "
       "deleted_at = 'then'",
       "a", {}, ServerWriteOutcome::twin, "b|note-1|0|deleted ; a|note-1|0|deleted", "a b"},
      {"another person under a confirmed id is not a twin",
       "UPDATE fit_tests SET sync_id = 'b', first_name = 'Jane', is_synced = 1, "
       "updated_at = 'then'",
       "a", {}, ServerWriteOutcome::inserted, "b|note-1|1|live ; a|note-1|1|live", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    ASSERT_EQ(*db_store_watched_record(fixtures::sample_record(1))->record_id, 1);
    store.exec(c.setup);
    auto server = fixtures::sample_record(1);
    if (c.server) c.server(server);
    EXPECT_EQ(apply_one(server, c.pulled), c.outcome);
    EXPECT_EQ(rows_of(store), c.rows);
    EXPECT_EQ(deletions_to_push(), c.deletions);
    EXPECT_EQ(*db_has_unconfirmed_deletions(), false);
    if (c.outcome != ServerWriteOutcome::twin || c.deletions != "b") continue;
    // The larger id comes again, still the same record though not as it was deleted here
    // (another device emptied a field): its deletion stays, the row stays one.
    auto again = fixtures::sample_record(1);
    again.glasses.clear();
    EXPECT_EQ(apply_one(again, "b"), ServerWriteOutcome::kept);
    EXPECT_EQ(deletions_to_push(), "b");
    EXPECT_EQ(*db_count_records(), 1);
    // The server's deletion of it ends the row that carried it.
    ASSERT_TRUE(db_delete_by_sync_id("b").ok());
    EXPECT_EQ(store.query_text("SELECT group_concat(sync_id) FROM fit_tests"), "a");
  }
}

// After a Clear the book still knows the server's record s1; the row stored again meets it
// by the pull's rule (is_same_record against the book's fields). A row that is the same record
// is that copy, even with a value the server's copy lacks (no command edits a record, so a copy
// stored again is never the newer): it takes the book's fields, is marked synced and is not
// sent. One that is not the same record is none of the book's business.
TEST(SyncBookkeeping, ARowTakingARememberedSyncIdIsTheServersCopy) {
  struct Case {
    std::string name;
    bool book_without_fields;  // an entry an earlier build made: its digest alone
    std::function<void(FitTestRecord&)> server;
    std::function<void(FitTestRecord&)> stored;
    std::string row;  // sync id | note | is_synced | updated_at set
    bool sent;
  };
  auto no_note = [](FitTestRecord& r) { r.note.clear(); };
  auto own_note = [](FitTestRecord& r) { r.note = "mine"; };
  const Case cases[] = {
      {"the same fields", false, {}, {}, "s1|note-1|1|1", false},
      {"the note gone", false, {}, no_note, "s1|note-1|1|1", false},
      {"a note the server's copy lacks", false, no_note, {}, "s1||1|1", false},
      {"another note", false, {}, own_note, "-|mine|0|0", true},
      {"another first name", false, {}, [](FitTestRecord& r) { r.first_name = "Jane"; },
       "-|note-1|0|0", true},
      {"an earlier build's entry, the same fields", true, {}, {}, "s1|note-1|1|1", false},
      {"an earlier build's entry, the note gone", true, {}, no_note, "-||0|0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    auto server = fixtures::sample_record(1);
    if (c.server) c.server(server);
    ASSERT_EQ(apply_one(server, "s1"), ServerWriteOutcome::inserted);
    ASSERT_TRUE(db_clear_records().ok());
    if (c.book_without_fields) store.exec("UPDATE server_records SET fields = NULL");
    auto stored = fixtures::sample_record(1);
    if (c.stored) c.stored(stored);
    ASSERT_TRUE(db_store_watched_record(stored).ok());
    auto pending = db_get_unsynced_records();
    ASSERT_TRUE(pending.ok());
    ASSERT_TRUE(db_take_known_sync_ids(*pending).ok());
    EXPECT_EQ(store.query_text("SELECT IFNULL(sync_id, '-') || '|' || note || '|' || is_synced "
                               "|| '|' || (updated_at IS NOT NULL) FROM fit_tests"),
              c.row);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().is_synced.value_or(0) == 0, c.sent);
    EXPECT_EQ(pending->front().note, store.query_text("SELECT note FROM fit_tests"));
    EXPECT_EQ(*db_count_unsynced_records(), c.sent ? 1 : 0);
  }
}

// A row stored again after a Clear, deleted before any sync: the book knows the server's
// record it is a copy of, so the deletion is pushed under that record's sync id instead of
// ending here unheard. A copy of nothing the book knows, or of a record another row holds,
// goes at once as before.
TEST(SyncBookkeeping, ADeletionOfACopyOfARememberedRecordIsPushedUnderItsSyncId) {
  struct Case {
    std::string name;
    std::function<void(const TempStore&, int64_t)> before;  // on the stored row
    int stored;                           // which sample record is stored again
    std::string deletions;
  };
  const Case cases[] = {
      {"a copy without a sync id", [](const TempStore&, int64_t) {}, 1, "s1"},
      {"a copy whose push failed",
       [](const TempStore&, int64_t id) {
         ASSERT_TRUE(db_store_new_sync_ids({NewSyncId{id, "fresh"}}).ok());
       },
       1, "s1"},
      {"a record the book does not know", [](const TempStore&, int64_t) {}, 2, ""},
      {"a copy of a record another row holds",
       [](const TempStore& store, int64_t id) {
         store.exec("INSERT INTO fit_tests (id_number, test_date, test_time, last_name, sync_id, "
                    "is_synced, updated_at) SELECT id_number, test_date, test_time, last_name, "
                    "'s1', 1, 'then' FROM fit_tests WHERE id = " + std::to_string(id));
       },
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    ASSERT_EQ(apply_one(fixtures::sample_record(1), "s1"), ServerWriteOutcome::inserted);
    ASSERT_TRUE(db_clear_records().ok());
    const int64_t id = store_local(c.stored);
    c.before(store, id);
    ASSERT_TRUE(db_delete_record(id).ok());
    EXPECT_EQ(deletions_to_push(), c.deletions);
    EXPECT_FALSE(*db_has_unconfirmed_deletions() && c.deletions == "s1");
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(id)),
              c.deletions.empty() ? 0 : 1);
  }
}

// A book an earlier build made (digests only) gets the fields column; each entry learns its
// fields from the row that holds it with those very fields, the others keep none.
TEST(SyncBookkeeping, AnEarlierBooksEntriesLearnTheirFieldsFromTheRowsHoldingThem) {
  TempStore store;
  ASSERT_EQ(apply_one(fixtures::sample_record(1), "held"), ServerWriteOutcome::inserted);
  ASSERT_EQ(apply_one(fixtures::sample_record(2), "changed"), ServerWriteOutcome::inserted);
  ASSERT_EQ(apply_one(fixtures::sample_record(3), "gone"), ServerWriteOutcome::inserted);
  store.exec("DELETE FROM fit_tests WHERE sync_id = 'gone'");
  store.exec("UPDATE fit_tests SET note = 'edited', is_synced = 0 WHERE sync_id = 'changed'");
  store.exec("ALTER TABLE server_records DROP COLUMN fields");
  ASSERT_TRUE(with_store_lock([](sqlite3* db) { return make_server_records(db); }).ok());
  EXPECT_EQ(store.query_text("SELECT group_concat(sync_id || ':' || (fields IS NOT NULL), ' ') "
                             "FROM (SELECT * FROM server_records ORDER BY sync_id)"),
            "changed:0 gone:0 held:1");
  FitTestRecord read;
  ASSERT_TRUE(read_record_fields_text(
      store.query_text("SELECT fields FROM server_records WHERE sync_id = 'held'"), read));
  EXPECT_TRUE(same_data_fields(read, fixtures::sample_record(1)));
  ASSERT_TRUE(with_store_lock([](sqlite3* db) { return make_server_records(db); }).ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM server_records"), 3);
}

// The book's text of a record's fields reads back as those fields and refuses anything else.
TEST(SyncBookkeeping, TheBooksFieldsTextReadsBackAndRefusesOtherTexts) {
  auto record = fixtures::sample_record(7);
  record.note = "12:34 \"quoted\", with: colons";
  record.glasses.clear();
  const std::string text = record_fields_text(record);
  FitTestRecord read;
  ASSERT_TRUE(read_record_fields_text(text, read));
  EXPECT_TRUE(same_data_fields(read, record));
  EXPECT_EQ(record_fields_digest(record), crypto::sha256_hex(text));
  const std::string refused[] = {"", "3:ab", text + "0:", text.substr(0, text.size() - 1),
                                 "x" + text, "99999999999:" + text};
  for (const auto& bad : refused) {
    FitTestRecord ignored;
    EXPECT_FALSE(read_record_fields_text(bad, ignored)) << bad.substr(0, 40);
  }
}
