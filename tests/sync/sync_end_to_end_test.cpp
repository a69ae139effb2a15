// Two installations, A and B, signed in to one stand-in account, each with its own database.
// The process has one record store, so the test switches it between their folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "exporter/csv.h"
#include "exporter/csv_store.h"
#include "exporter/record_export.h"
#include "server/backup_file.h"
#include "fixtures/held_child.h"
#include "fixtures/portacount_csv.h"
#include "sync/sync_fixture.h"
#include "sync/two_devices.h"
#include "util/file_lock.h"

namespace sealbook::testing {
namespace {

TEST_F(SyncEndToEnd, TwoInstallationsConvergeThroughOneAccount) {
  use(a_);
  fs::path csv = root_ / "export.csv";
  std::ofstream(csv, std::ios::binary) << fixtures::portacount_csv(30);
  auto imported = import_csv_file(csv.string());
  ASSERT_TRUE(std::holds_alternative<CsvImportResult>(imported));
  ASSERT_EQ(std::get<CsvImportResult>(imported).imported, 30u);
  sync(a_);
  // The server echoes A's own push to A's next pull, and a pull writes over a pending local
  // deletion; a second cycle takes the echo in before anything is deleted.
  sync(a_);
  sync(b_);
  auto on_a = shared_view(a_);
  ASSERT_EQ(on_a.size(), 30u);
  EXPECT_EQ(on_a, shared_view(b_));

  // A deletes one: B no longer has it after the next cycles, and A's tombstone is cleared.
  delete_newest_on_a_then_sync_both();
  auto on_b = shared_view(b_);
  EXPECT_EQ(on_b.size(), 29u);
  sync(a_);
  EXPECT_EQ(shared_view(a_), on_b);
  use(a_);
  EXPECT_EQ(*db_count_unsynced_records(), 0);

  // A record pending again on A (known to the server) is deleted while its push is in flight.
  use(a_);
  auto pending = db_get_all_records()->front();
  ASSERT_TRUE(with_store_lock([&](sqlite3* db) -> Result<void> {
                char* message = nullptr;
                std::string sql =
                    "UPDATE fit_tests SET is_synced = 0 WHERE id = " + std::to_string(*pending.id);
                int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
                sqlite3_free(message);
                if (rc != SQLITE_OK) return AppError::store_unavailable();
                return ok_result();
              }).ok());
  standin.sync().set_push_hook([&] { ASSERT_TRUE(db_delete_record(*pending.id).ok()); });
  sync(a_);
  standin.sync().set_push_hook({});
  EXPECT_EQ(*db_count_unsynced_records(), 1);  // the deletion is still to be sent
  sync(a_);
  sync(b_);
  EXPECT_EQ(shared_view(b_).size(), 28u);
  sync(a_);
  EXPECT_EQ(shared_view(a_), shared_view(b_));
}

TEST_F(SyncEndToEnd, ADeletionBeforeTheFirstEchoReachesTheOtherDevice) {
  use(a_);
  for (int i = 0; i < 250; ++i) store_local(sample_record(i));
  sync(a_);  // pushes 250; the pull that echoes them has not run yet
  use(a_);
  auto victim = db_get_all_records()->back();
  ASSERT_TRUE(db_delete_record(*victim.id).ok());
  sync(a_);  // three pages of A's own records come back, then the deletion goes out
  sync(b_);

  EXPECT_EQ(shared_view(a_).size(), 249u);
  EXPECT_EQ(shared_view(b_).size(), 249u);
  EXPECT_EQ(shared_view(a_), shared_view(b_));
  size_t server_deleted = 0;
  for (const auto& r : standin.sync().records(kAnn)) {
    if (r.deleted_at) {
      ++server_deleted;
      EXPECT_EQ(r.sync_id, victim.sync_id.value_or("?"));
    }
  }
  EXPECT_EQ(server_deleted, 1u);
}

TEST_F(SyncEndToEnd, TwoCyclesStartedTogetherSendEachRecordOnce) {
  use(a_);
  for (int i = 0; i < 40; ++i) store_local(sample_record(i));
  std::vector<ServerResult<SyncStatus>> results(2, error_text("not run"));
  {
    std::vector<std::thread> cycles;
    for (auto& result : results) {
      cycles.emplace_back([&] { result = sync_now(a_.session); });
    }
    for (auto& t : cycles) t.join();
  }
  for (const auto& result : results) ASSERT_TRUE(result.ok()) << result.error();

  std::multiset<int64_t> sent;
  for (const auto& push : standin.requests_to("/api/sync/push")) {
    const auto body = nlohmann::json::parse(push.body);
    for (const auto& item : body["records"]) {
      sent.insert(item["local_id"].get<int64_t>());
    }
  }
  EXPECT_EQ(sent.size(), 40u);
  EXPECT_EQ(std::set<int64_t>(sent.begin(), sent.end()).size(), 40u);
  EXPECT_EQ(standin.sync().records(kAnn).size(), 40u);
  EXPECT_EQ(*db_count_unsynced_records(), 0);
}

// Signed in with 25 synced records, the store is saved (a backup, or the program's CSV export
// with its sync id column), cleared and filled again from the copy, then synced: the server
// still holds 25 rows, and a deletion made afterwards reaches a new device.
enum class CopyRoute { backup_merge, backup_replace, csv_with_sync_ids };

struct CopyCase {
  const char* name;
  CopyRoute route;
};

const CopyCase kCopyCases[] = {
    {"backup restored by merging", CopyRoute::backup_merge},
    {"backup restored by replacing", CopyRoute::backup_replace},
    {"CSV export imported", CopyRoute::csv_with_sync_ids},
};

// The program's CSV of the store's live records, with each record's sync id beside its data.
std::string export_csv_with_sync_ids() {
  auto records = db_get_all_records();
  EXPECT_TRUE(records.ok());
  return records.ok() ? csv_with_sync_ids(*records) : std::string();
}

TEST_F(SyncEndToEnd, ARestoredOrReimportedStoreDoesNotDoubleTheRecordsOnTheServer) {
  for (const auto& c : kCopyCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    fs::remove_all(a_.folder, ec);
    fs::remove_all(b_.folder, ec);
    use(a_);
    for (int i = 0; i < 25; ++i) store_local(sample_record(i));
    sync(a_);
    sync(a_);  // the echo of the push comes back
    use(a_);
    ASSERT_EQ(*db_count_synced_records(), 25);

    std::string copy;
    if (c.route == CopyRoute::csv_with_sync_ids) {
      copy = export_csv_with_sync_ids();
    } else {
      auto made = build_backup_json();
      ASSERT_TRUE(made.ok()) << made.error();
      copy = made->json_string;
    }
    ASSERT_TRUE(db_clear_records().ok());
    if (c.route == CopyRoute::csv_with_sync_ids) {
      const fs::path csv = root_ / "export.csv";
      std::ofstream(csv, std::ios::binary) << copy;
      auto imported = import_csv_file(csv.string());
      ASSERT_TRUE(std::holds_alternative<CsvImportResult>(imported));
      EXPECT_EQ(std::get<CsvImportResult>(imported).imported, 25u);
    } else {
      auto restored = restore_backup_text(copy, c.route == CopyRoute::backup_merge);
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(restored->restored_count, 25u);
    }
    EXPECT_EQ(*db_count_unsynced_records(), 25);  // pending, so the server gets them again

    sync(a_);
    size_t live = 0;
    for (const auto& r : standin.sync().records(kAnn)) live += r.deleted_at ? 0 : 1;
    EXPECT_EQ(live, 25u);
    use(a_);
    EXPECT_EQ(*db_count_unsynced_records(), 0);

    auto victim = delete_newest_on_a_then_sync_both();
    auto on_b = shared_view(b_);
    EXPECT_EQ(on_b.size(), 24u);
    use(b_);
    auto arrived = db_get_all_records();
    ASSERT_TRUE(arrived.ok());
    for (const auto& r : *arrived) EXPECT_NE(r.id_number, victim.id_number);
  }
}

// The roads by which one device's store comes to hold, without their sync ids, records the
// server already has. Whichever is taken, the next cycle names each local copy after the
// server's record: the server's live rows stay the distinct records, and a deletion made on a
// second device reaches a third, fresh one.
enum class Road {
  csv_export_cleared_and_imported,    // Export CSV, Clear Database, Import CSV
  report_stored_again_after_clear,    // Clear Database, then the same reports imported again
  portacount_csv_on_two_devices,      // A and a new device B import one vendor CSV
  portacount_csv_on_a_synced_device,  // the same, B having synced (its cursor moved) before
};

struct RoadCase {
  const char* name;
  Road road;
};

const RoadCase kRoadCases[] = {
    {"CSV export imported after Clear Database", Road::csv_export_cleared_and_imported},
    {"reports imported again after Clear Database", Road::report_stored_again_after_clear},
    {"one PortaCount CSV imported on two devices", Road::portacount_csv_on_two_devices},
    {"one PortaCount CSV, the second device synced before",
     Road::portacount_csv_on_a_synced_device},
};

// The store's live records written by the CSV export.
std::string exported_csv(const fs::path& path) {
  auto cursor = RecordCursor::open_export(std::nullopt);
  EXPECT_TRUE(cursor.ok());
  CursorFeed feed(*cursor);
  auto failure = write_records_csv(feed, path.string());
  EXPECT_FALSE(failure) << *failure;
  return path.string();
}

uint64_t imported_rows(const std::string& csv) {
  auto imported = import_csv_file(csv);
  EXPECT_TRUE(std::holds_alternative<CsvImportResult>(imported));
  return std::holds_alternative<CsvImportResult>(imported)
             ? std::get<CsvImportResult>(imported).imported
             : 0;
}

TEST_F(SyncEndToEnd, EveryRoadLeavesOneServerRowPerRecordAndDeletionsReachANewDevice) {
  constexpr size_t kRecords = 25;
  for (const auto& c : kRoadCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    for (auto* device : {&a_, &b_, &c_}) fs::remove_all(device->folder, ec);

    switch (c.road) {
      case Road::csv_export_cleared_and_imported:
      case Road::report_stored_again_after_clear: {
        use(a_);
        for (size_t i = 0; i < kRecords; ++i) store_local(sample_record(static_cast<int>(i)));
        sync(a_);
        sync(a_);  // the echo of the push comes back
        use(a_);
        ASSERT_EQ(*db_count_synced_records(), static_cast<int64_t>(kRecords));
        const std::string csv = exported_csv(root_ / "export.csv");
        ASSERT_TRUE(db_clear_records().ok());
        if (c.road == Road::csv_export_cleared_and_imported) {
          EXPECT_EQ(imported_rows(csv), kRecords);
        } else {
          for (size_t i = 0; i < kRecords; ++i) store_local(sample_record(static_cast<int>(i)));
        }
        sync(a_);
        break;
      }
      case Road::portacount_csv_on_two_devices:
      case Road::portacount_csv_on_a_synced_device: {
        const fs::path csv = root_ / "portacount.csv";
        std::ofstream(csv, std::ios::binary) << fixtures::portacount_csv(kRecords);
        if (c.road == Road::portacount_csv_on_a_synced_device) sync(b_);
        use(a_);
        EXPECT_EQ(imported_rows(csv.string()), kRecords);
        sync(a_);
        use(b_);
        EXPECT_EQ(imported_rows(csv.string()), kRecords);
        sync(b_);
        sync(a_);
        break;
      }
    }
    EXPECT_EQ(live_on_server(), kRecords);
    use(a_);
    EXPECT_EQ(*db_count_records(), static_cast<int64_t>(kRecords));
    EXPECT_EQ(*db_count_unsynced_records(), 0);

    // B deletes a record; a new device C never sees it.
    sync(b_);
    use(b_);
    auto on_b = db_get_all_records();
    ASSERT_TRUE(on_b.ok());
    ASSERT_EQ(on_b->size(), kRecords);
    const FitTestRecord victim = on_b->front();
    ASSERT_TRUE(db_delete_record(*victim.id).ok());
    sync(b_);
    sync(c_);
    use(c_);
    auto on_c = db_get_all_records();
    ASSERT_TRUE(on_c.ok());
    EXPECT_EQ(on_c->size(), kRecords - 1);
    for (const auto& r : *on_c) EXPECT_NE(r.id_number, victim.id_number);
    EXPECT_EQ(live_on_server(), kRecords - 1);
    sync(a_);
    EXPECT_EQ(shared_view(a_), shared_view(c_));
  }
}

// A push answered 500 leaves the records it carried with sync ids of their own; deleting one
// of them afterwards must end, whether or not the server had stored the push before failing.
struct FailedPushCase {
  const char* name;
  bool server_kept_it;  // the server stored the record, then its answer was lost
};

const FailedPushCase kFailedPushCases[] = {
    {"the server never had the record", false},
    {"the server stored it and the answer was lost", true},
};

TEST_F(SyncEndToEnd, ADeletionAfterAFailedPushEndsAndLeavesNothingPending) {
  for (const auto& c : kFailedPushCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    fs::remove_all(a_.folder, ec);
    fs::remove_all(c_.folder, ec);
    use(a_);
    store_local(sample_record(1));
    const int64_t doomed = store_local(sample_record(2));
    sync(a_);
    sync(a_);
    use(a_);
    ASSERT_EQ(*db_count_unsynced_records(), 0);
    const int64_t unlucky = store_local(sample_record(3));
    standin.script("POST", "/api/sync/push", {.status = 500, .body = "{}"});
    ASSERT_FALSE(sync_now(a_.session).ok());
    auto stranded = db_get_record(unlucky);
    ASSERT_TRUE(stranded.ok());
    if (c.server_kept_it && stranded->sync_id) {
      standin.sync().put(kAnn, *stranded->sync_id, fit_test_record_to_json(sample_record(3)));
    }
    ASSERT_TRUE(db_delete_record(unlucky).ok());
    ASSERT_TRUE(db_delete_record(doomed).ok());  // a record the server does hold

    // One cycle sends the deletions, the next one's pull reports those the server made.
    sync(a_);
    sync(a_);
    use(a_);
    EXPECT_EQ(*db_count_unsynced_records(), 0);
    EXPECT_EQ(db_get_deleted_unsynced_records()->size(), 0u);
    EXPECT_EQ(*db_count_records(), 1);
    EXPECT_FALSE(db_get_record(unlucky).ok());
    EXPECT_FALSE(db_get_record(doomed).ok());
    EXPECT_EQ(live_on_server(), 1u);
    sync(a_);  // and it stays so
    use(a_);
    EXPECT_EQ(*db_count_unsynced_records(), 0);

    sync(c_);
    use(c_);
    auto on_c = db_get_all_records();
    ASSERT_TRUE(on_c.ok());
    ASSERT_EQ(on_c->size(), 1u);
    EXPECT_EQ(on_c->front().id_number, sample_record(1).id_number);
  }
}

// Another process on the folder (a second window, sealbook-invoke) holds the sync lock: the
// cycle waits for it without a word to the server, the store stays free for other commands
// meanwhile, and the cycle then works on what the store holds by then.
TEST_F(SyncEndToEnd, ACycleWaitsForTheExchangeOfAnotherProcessWithTheStoreFree) {
  use(a_);
  for (int i = 0; i < 5; ++i) store_local(sample_record(i));
  const std::string lock = (fs::path(*open_store_folder()) / "sealbook_sync.lock").string();
  std::future<ServerResult<SyncStatus>> cycle;  // outlives the holder: a failed check lets it go
  file::FileLock slot;
  fixtures::HeldChild other([&] { return (slot = file::FileLock::acquire(lock)) ? 'H' : 'F'; });
  ASSERT_EQ(other.report(), 'H');

  auto found_busy = std::make_shared<std::atomic<bool>>(false);
  SyncLockWait wait_long(std::chrono::minutes(5), [found_busy] { *found_busy = true; });
  cycle = std::async(std::launch::async, [&] { return sync_now(a_.session); });
  bool waiting = false;
  for (int i = 0; i < 6000 && !waiting && standin.count("GET", "/api/sync/pull") == 0; ++i) {
    if (cycle.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    waiting = *found_busy;
  }
  ASSERT_TRUE(waiting) << "the cycle did not wait for the other process's exchange";
  EXPECT_EQ(standin.count("GET", "/api/sync/pull"), 0u);
  store_local(sample_record(5));
  EXPECT_EQ(*db_count_records(), 6);
  EXPECT_EQ(other.finish(), 0);

  auto status = cycle.get();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->synced_count, 6);
  EXPECT_EQ(standin.sync().records(kAnn).size(), 6u);
}

}  // namespace
}  // namespace sealbook::testing
