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
