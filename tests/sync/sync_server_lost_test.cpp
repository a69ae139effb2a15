// A server that lost records (wiped, or restored to an older state) gets them back from the
// device that holds them: a row counts as synced only while the server holds its record, and a
// row made here takes a remembered sync id only once the server has shown it still holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/two_devices.h"

namespace sealbook::testing {
namespace {

std::string rows_csv(int from, int to) {
  std::vector<FitTestRecord> rows;
  for (int i = from; i < to; ++i) rows.push_back(sample_record(i));
  return csv_with_sync_ids(rows);
}

class ServerLost : public SyncEndToEnd {
 protected:
  uint64_t import_rows(Installation& device, int from, int to) {
    use(device);
    return import_csv_text(root_ / "rows.csv", rows_csv(from, to));
  }
  // Synced rows of the device whose sync id the server holds no live record under.
  size_t synced_rows_missing_on_server(Installation& device) {
    use(device);
    std::set<std::string> live;
    for (const auto& r : standin.sync().records(kAnn)) {
      if (!r.deleted_at) live.insert(r.sync_id);
    }
    auto rows = db_get_all_records();
    EXPECT_TRUE(rows.ok());
    size_t missing = 0;
    for (const auto& r : *rows) {
      if (r.is_synced.value_or(0) == 1 && (!r.sync_id || !live.contains(*r.sync_id))) ++missing;
    }
    return missing;
  }
  // The server goes back to holding only what it held in `snapshot`, its change log begun
  // again, as a restore of an older copy of it would leave it.
  void restore_server(const std::vector<ServerRecord>& snapshot) {
    standin.sync().clear(kAnn);
    for (const auto& r : snapshot) {
      if (!r.deleted_at) standin.sync().put(kAnn, r.sync_id, r.record_data);
    }
  }
};

enum class Road { sync_now, push_only };

struct WipedCase {
  const char* name;
  Road road;
};

const WipedCase kWipedCases[] = {
    {"Sync Now", Road::sync_now},
    {"sync_push alone", Road::push_only},
};

// A imports ten rows and syncs twice; the server loses every record; A clears its store,
// imports the same file and syncs. The records go back to the server and reach a new device.
TEST_F(ServerLost, AWipedServerGetsTheReimportedRecordsBack) {
  for (const auto& c : kWipedCases) {
    SCOPED_TRACE(c.name);
    start_over();
    ASSERT_EQ(import_rows(a_, 0, 10), 10u);
    sync(a_);
    sync(a_);
    ASSERT_EQ(live_on_server(), 10u);
    standin.sync().clear(kAnn);
    use(a_);
    ASSERT_TRUE(db_clear_records().ok());
    ASSERT_EQ(import_rows(a_, 0, 10), 10u);
    if (c.road == Road::sync_now) {
      sync(a_);
    } else {
      auto pushed = push_changes(a_.session);
      ASSERT_TRUE(pushed.ok()) << pushed.error();
    }
    EXPECT_EQ(live_on_server(), 10u);
    EXPECT_EQ(synced_rows_missing_on_server(a_), 0u);
    sync(a_);
    sync(c_);
    EXPECT_EQ(live_on_server(), 10u);
    EXPECT_EQ(live_on(a_), 10);
    EXPECT_EQ(live_on(c_), 10);
    EXPECT_EQ(pending_on(a_), 0);
  }
}

// A synced fifteen records with the server; the server is restored to a copy of itself from
// when it held ten of them. A's next sync sends the five back; B, which synced the fifteen
// too, keeps them, and a new device gets all fifteen.
TEST_F(ServerLost, AServerRestoredToAnOlderStateGetsTheMissingRecordsBack) {
  ASSERT_EQ(import_rows(a_, 0, 10), 10u);
  sync(a_);
  const auto older = standin.sync().records(kAnn);
  ASSERT_EQ(older.size(), 10u);
  ASSERT_EQ(import_rows(a_, 10, 15), 5u);
  sync(a_);
  sync(b_);
  ASSERT_EQ(live_on_server(), 15u);

  restore_server(older);
  ASSERT_EQ(live_on_server(), 10u);
  sync(a_);
  EXPECT_EQ(live_on_server(), 15u);
  EXPECT_EQ(synced_rows_missing_on_server(a_), 0u);
  sync(b_);
  sync(c_);
  EXPECT_EQ(live_on_server(), 15u);
  for (auto* device : {&a_, &b_, &c_}) {
    EXPECT_EQ(live_on(*device), 15);
    EXPECT_EQ(pending_on(*device), 0);
    EXPECT_EQ(synced_rows_missing_on_server(*device), 0u);
  }
  EXPECT_TRUE(shared_view(a_) == shared_view(c_));
}

}  // namespace
}  // namespace sealbook::testing
