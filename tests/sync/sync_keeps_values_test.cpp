// What a sync may never do: lose a value of a local row to a pulled record, bring twins back
// after a failed push, or bring back what Clear Database or a replacing restore removed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exporter/csv_store.h"
#include "fixtures/portacount_csv.h"
#include "server/backup_file.h"
#include "sync/two_devices.h"

namespace sealbook::testing {
namespace {

// A holds ten records; B stores the same ten tests (ID number, date, time and last name) with
// values of its own, then both sync. Every value of B's rows is then on every device and on
// the server; only a row that is the same record (its values agree where both hold one) joins
// A's record instead of adding one.
struct OwnValuesCase {
  const char* name;
  std::function<void(FitTestRecord&)> edit;
  size_t server_rows;
};

const OwnValuesCase kOwnValuesCases[] = {
    {"a corrected first name", [](FitTestRecord& r) { r.first_name = "Corrected"; }, 20},
    {"fit factor 9999", [](FitTestRecord& r) { r.overall_fit_factor = "9999"; }, 20},
    {"a note A's record lacks", [](FitTestRecord& r) { r.note = "checked twice"; }, 10},
    {"a corrected first name, fit factor 9999 and a note",
     [](FitTestRecord& r) {
       r.first_name = "Corrected";
       r.overall_fit_factor = "9999";
       r.note = "checked twice";
     },
     20},
};

TEST_F(SyncEndToEnd, APulledRecordNeverTakesTheValuesOfADifferentLocalRow) {
  for (const auto& c : kOwnValuesCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    for (auto* device : {&a_, &b_}) fs::remove_all(device->folder, ec);
    use(a_);
    for (int i = 0; i < 10; ++i) store_local(sample_record(i));
    sync(a_);
    sync(a_);
    use(b_);
    std::multiset<std::string> own;
    for (int i = 0; i < 10; ++i) {
      auto r = sample_record(i);
      c.edit(r);
      store_local(r);
      own.insert(data_of(r));
    }
    sync(b_);
    sync(b_);
    sync(a_);
    EXPECT_EQ(live_on_server(), c.server_rows);
    const auto on_server = server_data();
    const auto on_a = data_view(a_);
    const auto on_b = data_view(b_);
    for (const auto& value : own) {
      EXPECT_EQ(on_b.count(value), 1u) << value;
      EXPECT_EQ(on_server.count(value), 1u) << value;
      EXPECT_EQ(on_a.count(value), 1u) << value;
    }
    EXPECT_EQ(on_a, on_server);
    EXPECT_EQ(on_b, on_server);
    use(b_);
    EXPECT_EQ(*db_count_unsynced_records(), 0);
  }
}

// B holds three rows with one duplicate key (Jane, Jim and Joe, from a replacing restore); the
// server holds a fourth record with that key. After B's sync all four are on both devices.
TEST_F(SyncEndToEnd, RowsSharingAKeyKeepTheirOwnRecords) {
  use(a_);
  auto jack = sample_record(1);
  jack.first_name = "Jack";
  store_local(jack);
  sync(a_);
  use(b_);
  std::vector<FitTestRecord> family;
  std::multiset<std::string> expected{data_of(jack)};
  for (const char* name : {"Jane", "Jim", "Joe"}) {
    auto r = sample_record(1);
    r.first_name = name;
    family.push_back(r);
    expected.insert(data_of(r));
  }
  uint64_t skipped = 0, restored = 0;
  ASSERT_TRUE(db_restore_records(false, family, skipped, restored).ok());
  ASSERT_EQ(restored, 3u);
  sync(b_);
  sync(b_);
  sync(a_);
  EXPECT_EQ(data_view(b_), expected);
  EXPECT_EQ(server_data(), expected);
  EXPECT_EQ(data_view(a_), expected);
}

// A CSV row for Bob carries the sync id under which the server holds Ann's record. Bob keeps
// his values under a sync id of his own; Ann's record stays Ann's, on the server and elsewhere.
enum class CarriedIdRoad {
  fresh_device,       // B never synced before the import
  synced_device,      // B synced before Ann's record reached the server
  cleared_device,     // B had Ann's record, then Clear Database, then the import
};

struct CarriedIdCase {
  const char* name;
  CarriedIdRoad road;
};

const CarriedIdCase kCarriedIdCases[] = {
    {"a new device", CarriedIdRoad::fresh_device},
    {"a synced device that has not yet pulled Ann's record", CarriedIdRoad::synced_device},
    {"a device cleared after it had Ann's record", CarriedIdRoad::cleared_device},
};

TEST_F(SyncEndToEnd, ACsvRowCarryingAnotherRecordsSyncIdKeepsItsValues) {
  for (const auto& c : kCarriedIdCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    for (auto* device : {&a_, &b_}) fs::remove_all(device->folder, ec);
    if (c.road == CarriedIdRoad::synced_device) sync(b_);
    use(a_);
    const auto ann = sample_record(1);
    store_local(ann);
    sync(a_);
    use(a_);
    const std::string ann_id = *db_get_all_records()->front().sync_id;
    if (c.road == CarriedIdRoad::cleared_device) {
      sync(b_);
      use(b_);
      ASSERT_EQ(*db_count_records(), 1);
      ASSERT_TRUE(db_clear_records().ok());
    }
    use(b_);
    auto bob = sample_record(2);
    bob.sync_id = ann_id;
    ASSERT_EQ(import_csv_text(root_ / "bob.csv", csv_with_sync_ids({bob})), 1u);
    sync(b_);
    sync(b_);
    sync(a_);

    const std::multiset<std::string> both{data_of(ann), data_of(sample_record(2))};
    EXPECT_EQ(server_data(), both);
    EXPECT_EQ(data_view(a_), both);
    const std::multiset<std::string> on_b =
        c.road == CarriedIdRoad::cleared_device ? std::multiset<std::string>{data_of(bob)} : both;
    EXPECT_EQ(data_view(b_), on_b);
    for (const auto& r : standin.sync().records(kAnn)) {
      if (r.sync_id != ann_id) continue;
      auto held = parse_fit_test_record(r.record_data);
      ASSERT_TRUE(held.ok());
      EXPECT_EQ(data_of(*held), data_of(ann));
    }
  }
}

// B's push is answered 500, so its rows keep sync ids the server never confirmed; A imports the
// same file and syncs; then B syncs. B's rows join A's records: the server holds each record
// once, and a deletion on B reaches A and a new device.
TEST_F(SyncEndToEnd, AFailedPushDoesNotBringTheTwinsBack) {
  constexpr size_t kRecords = 300;
  const std::string vendor_file = fixtures::portacount_csv(kRecords);
  use(b_);
  ASSERT_EQ(import_csv_text(root_ / "portacount.csv", vendor_file), kRecords);
  standin.script("POST", "/api/sync/push", {.status = 500, .body = "{}"});
  ASSERT_FALSE(sync_now(b_.session).ok());
  use(b_);
  ASSERT_EQ(*db_count_unsynced_records(), static_cast<int64_t>(kRecords));
  use(a_);
  ASSERT_EQ(import_csv_text(root_ / "portacount.csv", vendor_file), kRecords);
  sync(a_);
  sync(b_);
  EXPECT_EQ(live_on_server(), kRecords);
  use(b_);
  EXPECT_EQ(*db_count_unsynced_records(), 0);
  EXPECT_EQ(*db_count_records(), static_cast<int64_t>(kRecords));

  use(b_);
  const FitTestRecord victim = db_get_all_records()->front();
  ASSERT_TRUE(db_delete_record(*victim.id).ok());
  sync(b_);
  sync(a_);
  sync(c_);
  EXPECT_EQ(live_on_server(), kRecords - 1);
  for (auto* device : {&a_, &b_, &c_}) {
    auto on = data_view(*device);
    EXPECT_EQ(on.size(), kRecords - 1);
    EXPECT_EQ(on.count(data_of(victim)), 0u);
  }
}

// Clear Database, or a replacing restore of a backup that holds some of the records, and the
// next syncs: what went stays away from this device, also when another device changes it
// meanwhile; the server keeps everything, and a new device still gets it.
struct RemovedCase {
  const char* name;
  size_t kept_by_restore;  // 0: Clear Database
};

const RemovedCase kRemovedCases[] = {
    {"Clear Database", 0},
    {"a replacing restore of a backup of 10", 10},
};

TEST_F(SyncEndToEnd, WhatClearOrAReplacingRestoreRemovedStaysAway) {
  constexpr size_t kRecords = 25;
  for (const auto& c : kRemovedCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    std::error_code ec;
    for (auto* device : {&a_, &c_}) fs::remove_all(device->folder, ec);
    use(a_);
    for (size_t i = 0; i < kRecords; ++i) store_local(sample_record(static_cast<int>(i)));
    sync(a_);
    sync(a_);
    use(a_);
    if (c.kept_by_restore == 0) {
      ASSERT_TRUE(db_clear_records().ok());
    } else {
      auto all = db_get_all_records();
      ASSERT_TRUE(all.ok());
      std::vector<FitTestRecord> backup(all->begin(), all->begin() + c.kept_by_restore);
      uint64_t skipped = 0, restored = 0;
      ASSERT_TRUE(db_restore_records(false, backup, skipped, restored).ok());
    }
    sync(a_);  // the sync at start
    sync(a_);
    use(a_);
    EXPECT_EQ(*db_count_records(), static_cast<int64_t>(c.kept_by_restore));

    // Another device's edit of a removed record reaches the server, not this device.
    const auto removed = standin.sync().records(kAnn).front();
    auto read = parse_fit_test_record(removed.record_data);
    ASSERT_TRUE(read.ok());
    FitTestRecord edited = *read;
    const bool was_kept = data_view(a_).count(data_of(edited)) > 0;
    edited.note = "edited elsewhere";
    standin.sync().put(kAnn, removed.sync_id, fit_test_record_to_json(edited));
    sync(a_);
    use(a_);
    EXPECT_EQ(*db_count_records(), static_cast<int64_t>(c.kept_by_restore));
    EXPECT_EQ(data_view(a_).count(data_of(edited)), was_kept ? 1u : 0u);
    EXPECT_EQ(*db_count_unsynced_records(), 0);

    EXPECT_EQ(live_on_server(), kRecords);
    sync(c_);
    EXPECT_EQ(data_view(c_).size(), kRecords);
  }
}

}  // namespace
}  // namespace sealbook::testing
