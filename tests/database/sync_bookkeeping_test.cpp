#include <gtest/gtest.h>

#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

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

// A server record that no row names, arriving where a copy of it was made here (its duplicate
// key stored, without a sync id): the copy takes the server's sync id and data rather than a
// second row being stored or the copy being pushed as another record.
TEST(SyncBookkeeping, AServerRecordNamesTheLocalCopyThatHasNoSyncId) {
  struct Case {
    std::string name;
    std::string setup;  // SQL on the local copies, rows 1 and 2 (row 2 only where made)
    bool second_copy;   // a second copy without a sync id, stored after the first
    ServerWriteOutcome outcome;
    int64_t rows;
  };
  const Case cases[] = {
      {"a copy without a sync id", "", false, ServerWriteOutcome::named, 1},
      {"two copies: the older one", "", true, ServerWriteOutcome::named, 2},
      {"a copy with a sync id of its own", "UPDATE fit_tests SET sync_id = 'own', is_synced = 1",
       false, ServerWriteOutcome::inserted, 2},
      {"a copy whose id the server never confirmed", "UPDATE fit_tests SET sync_id = 'own'", false,
       ServerWriteOutcome::inserted, 2},
      {"a copy deleted here", "UPDATE fit_tests SET sync_id = 'own', deleted_at = 'then'", false,
       ServerWriteOutcome::inserted, 2},
      {"a copy with another test time", "UPDATE fit_tests SET test_time = '23:59'", false,
       ServerWriteOutcome::inserted, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    auto local = fixtures::sample_record(1);
    local.note = "made here";
    local.overall_fit_factor = "differs from the server";  // not an exact duplicate either
    ASSERT_EQ(*db_store_watched_record(local)->record_id, 1);
    if (c.second_copy) {
      store.exec(
          "INSERT INTO fit_tests (id_number, test_date, test_time, last_name) "
          "SELECT id_number, test_date, test_time, last_name FROM fit_tests");
    }
    if (!c.setup.empty()) store.exec(c.setup);

    auto server = fixtures::sample_record(1);
    server.note = "from the server";
    EXPECT_EQ(apply_one(server, "srv"), c.outcome);
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), c.rows);
    const bool named = c.outcome == ServerWriteOutcome::named;
    EXPECT_EQ(store.query_int("SELECT id = 1 FROM fit_tests WHERE sync_id = 'srv'"), named ? 1 : 0);
    EXPECT_EQ(store.query_text("SELECT note || ' ' || is_synced || ' ' || updated_at || ' ' || "
                               "IFNULL(deleted_at, '-') FROM fit_tests WHERE sync_id = 'srv'"),
              "from the server 1 2025-02-03T04:05:06Z -");
    if (c.second_copy) {
      EXPECT_EQ(store.query_text("SELECT IFNULL(sync_id, '<null>') FROM fit_tests WHERE id = 2"),
                "<null>");
    }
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

// Removing every row at once asks the next cycle to read the server from the start; the cycle
// drops only the request it answered.
TEST(SyncBookkeeping, ClearingOrReplacingEveryRowAsksForAPullFromTheStart) {
  TempStore store;
  EXPECT_EQ(*db_load_pull_from_start(), std::nullopt);
  uint64_t skipped = 0, restored = 0;
  ASSERT_TRUE(db_restore_records(true, {fixtures::sample_record(1)}, skipped, restored).ok());
  EXPECT_EQ(*db_load_pull_from_start(), std::nullopt);  // merging removes nothing

  ASSERT_TRUE(db_clear_records().ok());
  auto first = *db_load_pull_from_start();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(db_drop_pull_from_start("another request").ok());
  EXPECT_EQ(*db_load_pull_from_start(), first);
  ASSERT_TRUE(db_restore_records(false, {fixtures::sample_record(2)}, skipped, restored).ok());
  auto second = *db_load_pull_from_start();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  ASSERT_TRUE(db_drop_pull_from_start(*first).ok());  // a cycle that answered the first one
  EXPECT_EQ(*db_load_pull_from_start(), second);
  ASSERT_TRUE(db_drop_pull_from_start(*second).ok());
  EXPECT_EQ(*db_load_pull_from_start(), std::nullopt);
}

// The look for a local copy runs for every pulled record that no row names: it must find the
// copy through the duplicate index, not by walking the table (or every row without a sync id).
TEST(SyncBookkeeping, TheLookForALocalCopyUsesTheDuplicateIndex) {
  TempStore store;
  for (int i = 1; i <= 20; ++i) store_local(i);
  auto plans = store.plans_of([&] { apply_one(fixtures::sample_record(40), "srv-40"); });
  int looks = 0;
  for (const auto& [text, plan] : plans) {
    if (text.find("sync_id IS NULL AND deleted_at IS NULL") == std::string::npos) continue;
    ++looks;
    EXPECT_NE(plan.find("INDEX idx_exact_duplicate (id_number=? AND test_date=? AND test_time=? "
                        "AND last_name=?)"),
              std::string::npos)
        << text << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << text << "\n" << plan;
  }
  EXPECT_EQ(looks, 1);
}
