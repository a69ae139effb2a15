// One record on every device and on the server, whichever way its copies meet: a copy stored
// again never sends an older value over the server's, the same rule says "the same record" when
// a row takes a sync id the device remembers as when it takes one from a pull, a deletion of
// such a copy reaches the server, and the twins of two devices that synced at once heal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fixtures/portacount_csv.h"
#include "sync/two_devices.h"

namespace sealbook::testing {
namespace {

using nlohmann::json;

constexpr int kRows = 10;

FitTestRecord with_note(int i) {
  auto r = sample_record(i);
  r.note = "checked on site " + std::to_string(i);
  return r;
}

// The rows 0..kRows-1, with or without their notes, as a CSV file of the program's columns.
std::string rows_csv(bool notes, std::vector<int> only = {}) {
  if (only.empty()) {
    for (int i = 0; i < kRows; ++i) only.push_back(i);
  }
  std::vector<FitTestRecord> rows;
  for (int i : only) rows.push_back(notes ? with_note(i) : sample_record(i));
  return csv_with_sync_ids(rows);
}

class SameRecord : public SyncEndToEnd {
 protected:
  uint64_t import_rows(Installation& device, bool notes, std::vector<int> only = {}) {
    use(device);
    return import_csv_text(root_ / "rows.csv", rows_csv(notes, std::move(only)));
  }

  // Live records with a note, on a device and on the server.
  size_t notes_on(Installation& device) {
    use(device);
    auto records = db_get_all_records();
    EXPECT_TRUE(records.ok());
    size_t n = 0;
    for (const auto& r : *records) n += r.note.empty() ? 0 : 1;
    return n;
  }
  size_t notes_on_server() {
    size_t n = 0;
    for (const auto& r : standin.sync().records(kAnn)) {
      if (r.deleted_at) continue;
      auto record = parse_fit_test_record(r.record_data);
      EXPECT_TRUE(record.ok());
      n += record.ok() && !record->note.empty() ? 1 : 0;
    }
    return n;
  }

  void pull_all(Installation& device) {
    use(device);
    for (;;) {
      auto page = pull_changes(device.session);
      ASSERT_TRUE(page.ok()) << page.error();
      if (!page->has_more) return;
    }
  }
  void push(Installation& device) {
    use(device);
    auto pushed = push_changes(device.session);
    ASSERT_TRUE(pushed.ok()) << pushed.error();
  }
  // Both devices press Sync Now at one moment: each pulls before either pushes.
  void sync_at_once(Installation& first, Installation& second) {
    pull_all(first);
    pull_all(second);
    push(first);
    push(second);
  }
};

// A synced, B synced and then cleared its store; C stored the same rows with notes, which
// reached the server. B imports its old copy without the notes. The notes stay on the server
// and reach every device.
enum class OldCopyRoad {
  sync_now,       // B runs Sync Now
  push_only,      // B runs sync_push
  edit_meanwhile  // C's note lands between B's pull and B's push
};

struct OldCopyCase {
  const char* name;
  OldCopyRoad road;
  size_t notes;
};

const OldCopyCase kOldCopyCases[] = {
    {"Sync Now", OldCopyRoad::sync_now, kRows},
    {"sync_push alone", OldCopyRoad::push_only, kRows},
    {"another device's edit between B's pull and push", OldCopyRoad::edit_meanwhile, 1},
};

TEST_F(SameRecord, AnOldCopyStoredAgainNeverOverwritesTheServersNewerRecord) {
  for (const auto& c : kOldCopyCases) {
    SCOPED_TRACE(c.name);
    start_over();
    ASSERT_EQ(import_rows(a_, false), static_cast<uint64_t>(kRows));
    sync(a_);
    sync(b_);
    use(b_);
    ASSERT_TRUE(db_clear_records().ok());
    if (c.road != OldCopyRoad::edit_meanwhile) {
      ASSERT_EQ(import_rows(c_, true), static_cast<uint64_t>(kRows));
      sync(c_);
      ASSERT_EQ(notes_on_server(), c.notes);
    }
    ASSERT_EQ(import_rows(b_, false), static_cast<uint64_t>(kRows));
    switch (c.road) {
      case OldCopyRoad::sync_now: sync(b_); break;
      case OldCopyRoad::push_only: push(b_); break;
      case OldCopyRoad::edit_meanwhile:
        pull_all(b_);
        ASSERT_EQ(import_rows(c_, true, {3}), 1u);
        sync(c_);
        ASSERT_EQ(notes_on_server(), c.notes);
        push(b_);
        break;
    }
    EXPECT_EQ(notes_on_server(), c.notes) << "right after B's exchange";
    for (int round = 0; round < 2; ++round) {
      for (auto* device : {&a_, &b_, &c_}) sync(*device);
    }
    EXPECT_EQ(notes_on_server(), c.notes);
    EXPECT_EQ(live_on_server(), static_cast<size_t>(kRows));
    for (auto* device : {&a_, &b_, &c_}) {
      EXPECT_EQ(notes_on(*device), c.notes);
      EXPECT_EQ(live_on(*device), kRows);
      EXPECT_EQ(pending_on(*device), 0);
    }
  }
}

// A device whose records came back to it from the server (two syncs) clears its store and
// imports the same rows again with a note added, or with the notes gone. Each copy is the
// server's record: the server keeps one record each, as it held it, and the device takes the
// server's fields (no command edits a record, so a copy stored again is never the newer).
struct StoredAgainCase {
  const char* name;
  bool notes_before;
  bool notes_after;
};

const StoredAgainCase kStoredAgainCases[] = {
    {"a note added", false, true},
    {"the notes gone", true, false},
    {"the same rows", true, true},
};

TEST_F(SameRecord, ARowTakingARememberedSyncIdFollowsThePullsRule) {
  for (const auto& c : kStoredAgainCases) {
    SCOPED_TRACE(c.name);
    start_over();
    ASSERT_EQ(import_rows(a_, c.notes_before), static_cast<uint64_t>(kRows));
    sync(a_);
    sync(a_);
    use(a_);
    ASSERT_TRUE(db_clear_records().ok());
    ASSERT_EQ(import_rows(a_, c.notes_after), static_cast<uint64_t>(kRows));
    sync(a_);
    sync(a_);
    const size_t notes = c.notes_before ? kRows : 0;
    EXPECT_EQ(live_on_server(), static_cast<size_t>(kRows));
    EXPECT_EQ(notes_on_server(), notes);
    sync(c_);
    for (auto* device : {&a_, &c_}) {
      EXPECT_EQ(live_on(*device), kRows);
      EXPECT_EQ(notes_on(*device), notes);
      EXPECT_EQ(pending_on(*device), 0);
    }
  }
}

// B deletes a copy of a record the server holds under another device's sync id: after a
// failed push (the pull names the copy), after a Clear (the device remembers the record), or
// before B's first sync (the row never synced, kept until the pull was compared). The
// deletion reaches the server and every device. A record nobody else held is deleted
// everywhere too, and nothing of it is kept once the pull was compared.
enum class DeletedCopyRoad { after_failed_push, after_clear, before_first_sync, only_here };

struct DeletedCopyCase {
  const char* name;
  DeletedCopyRoad road;
};

const DeletedCopyCase kDeletedCopyCases[] = {
    {"B's push answered 500, A synced the same rows", DeletedCopyRoad::after_failed_push},
    {"B cleared and imported the rows again", DeletedCopyRoad::after_clear},
    {"B deleted it before its first sync, A synced the same rows",
     DeletedCopyRoad::before_first_sync},
    {"B deleted it before its first sync, nobody else held it", DeletedCopyRoad::only_here},
};

// A and B hold ten records with notes; another client empties one note on the server; B
// clears its store, before or after pulling that change, imports its old file and syncs. The
// copy is the server's record: the emptied note stays empty on the server and every device.
struct EmptiedNoteCase {
  const char* name;
  bool pulled_before_clear;
};

const EmptiedNoteCase kEmptiedNoteCases[] = {
    {"B cleared before the change reached it", false},
    {"B pulled the change, then cleared", true},
};

TEST_F(SameRecord, AReimportedCopyTakesTheServersCurrentFields) {
  for (const auto& c : kEmptiedNoteCases) {
    SCOPED_TRACE(c.name);
    start_over();
    ASSERT_EQ(import_rows(a_, true), static_cast<uint64_t>(kRows));
    sync(a_);
    sync(b_);
    ASSERT_EQ(notes_on(b_), static_cast<size_t>(kRows));
    if (!c.pulled_before_clear) {
      use(b_);
      ASSERT_TRUE(db_clear_records().ok());
    }
    // Another client empties the note of record 3.
    for (const auto& r : standin.sync().records(kAnn)) {
      auto parsed = parse_fit_test_record(r.record_data);
      ASSERT_TRUE(parsed.ok());
      FitTestRecord record = std::move(parsed).value();
      if (record.id_number != sample_record(3).id_number) continue;
      record.note.clear();
      standin.sync().put(kAnn, r.sync_id, fit_test_record_to_json(record));
    }
    ASSERT_EQ(notes_on_server(), static_cast<size_t>(kRows - 1));
    if (c.pulled_before_clear) {
      pull_all(b_);
      ASSERT_EQ(notes_on(b_), static_cast<size_t>(kRows - 1));
      use(b_);
      ASSERT_TRUE(db_clear_records().ok());
    }
    ASSERT_EQ(import_rows(b_, true), static_cast<uint64_t>(kRows));
    standin.clear_log();
    sync(b_);
    EXPECT_EQ(notes_on_server(), static_cast<size_t>(kRows - 1)) << "right after B's sync";
    for (const auto& push : standin.requests_to("/api/sync/push")) {
      EXPECT_EQ(json::parse(push.body)["records"].size(), 0u);
    }
    for (auto* device : {&a_, &b_, &c_}) sync(*device);
    EXPECT_EQ(notes_on_server(), static_cast<size_t>(kRows - 1));
    EXPECT_EQ(live_on_server(), static_cast<size_t>(kRows));
    for (auto* device : {&a_, &b_, &c_}) {
      EXPECT_EQ(notes_on(*device), static_cast<size_t>(kRows - 1));
      EXPECT_EQ(live_on(*device), kRows);
      EXPECT_EQ(pending_on(*device), 0);
    }
  }
}

TEST_F(SameRecord, ADeletionOfACopyTheServerHoldsReachesEveryDevice) {
  for (const auto& c : kDeletedCopyCases) {
    SCOPED_TRACE(c.name);
    start_over();
    if (c.road == DeletedCopyRoad::after_failed_push) {
      ASSERT_EQ(import_rows(b_, false), static_cast<uint64_t>(kRows));
      standin.script("POST", "/api/sync/push", {.status = 500, .body = "{}"});
      ASSERT_FALSE(sync_now(b_.session).ok());
      ASSERT_EQ(import_rows(a_, false), static_cast<uint64_t>(kRows));
      sync(a_);
    } else if (c.road == DeletedCopyRoad::after_clear) {
      ASSERT_EQ(import_rows(a_, false), static_cast<uint64_t>(kRows));
      sync(a_);
      sync(b_);
      use(b_);
      ASSERT_TRUE(db_clear_records().ok());
      ASSERT_EQ(import_rows(b_, false), static_cast<uint64_t>(kRows));
    } else {
      std::vector<int> on_a = {0, 1, 2, 3, 5, 6, 7, 8, 9};
      if (c.road == DeletedCopyRoad::before_first_sync) on_a.insert(on_a.begin() + 4, 4);
      ASSERT_EQ(import_rows(a_, false, on_a), on_a.size());
      sync(a_);
      ASSERT_EQ(import_rows(b_, false), static_cast<uint64_t>(kRows));
    }
    use(b_);
    auto victim = id_of(sample_record(4).id_number);
    ASSERT_TRUE(victim);
    ASSERT_TRUE(db_delete_record(*victim).ok());
    sync(b_);
    for (auto* device : {&a_, &c_, &b_}) sync(*device);
    EXPECT_EQ(live_on_server(), static_cast<size_t>(kRows - 1));
    for (auto* device : {&a_, &b_, &c_}) {
      EXPECT_EQ(live_on(*device), kRows - 1);
      use(*device);
      EXPECT_FALSE(id_of(sample_record(4).id_number));
    }
    EXPECT_EQ(pending_on(b_), 0);
    EXPECT_EQ(*db_local_deletions_mark(), 0) << "kept after the pull was compared";
  }
}

// A and B import one vendor CSV of 300 rows and three reports and both press Sync Now at the
// same moment: the server holds every record twice. Two more such rounds leave one record
// each, under the same sync id everywhere, and a deletion on A reaches every device.
TEST_F(SameRecord, TwinsOfTwoDevicesSyncingAtOnceHeal) {
  constexpr size_t kCsvRows = 300;
  constexpr size_t kRecords = kCsvRows + 3;
  const std::string vendor_file = fixtures::portacount_csv(kCsvRows);
  for (auto* device : {&a_, &b_}) {
    use(*device);
    ASSERT_EQ(import_csv_text(root_ / "portacount.csv", vendor_file), kCsvRows);
    for (int i = 0; i < 3; ++i) store_local(sample_record(i));
  }
  sync_at_once(a_, b_);
  ASSERT_EQ(live_on_server(), 2 * kRecords);  // both sent their own copies
  sync_at_once(a_, b_);
  sync_at_once(a_, b_);
  EXPECT_EQ(live_on_server(), kRecords);
  EXPECT_EQ(live_on(a_), static_cast<int64_t>(kRecords));
  EXPECT_EQ(live_on(b_), static_cast<int64_t>(kRecords));
  EXPECT_TRUE(shared_view(a_) == shared_view(b_));  // the same sync ids too
  sync(c_);
  EXPECT_EQ(live_on(c_), static_cast<int64_t>(kRecords));
  EXPECT_TRUE(data_view(c_) == server_data());

  use(a_);
  const FitTestRecord victim = db_get_all_records()->front();
  ASSERT_TRUE(db_delete_record(*victim.id).ok());
  for (int round = 0; round < 2; ++round) sync_at_once(a_, b_);
  sync(c_);
  EXPECT_EQ(live_on_server(), kRecords - 1);
  for (auto* device : {&a_, &b_, &c_}) {
    EXPECT_EQ(live_on(*device), static_cast<int64_t>(kRecords - 1));
    EXPECT_EQ(data_view(*device).count(data_of(victim)), 0u);
  }
  for (auto* device : {&a_, &b_}) sync(*device);
  EXPECT_EQ(pending_on(a_), 0);
  EXPECT_EQ(pending_on(b_), 0);
}

}  // namespace
}  // namespace sealbook::testing
