// The files already read: a remembered content answers only while its record is live and is
// still the row it was read as, whatever road removed, replaced or changed rows since.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using fixtures::TempStore;

namespace {

const std::string kContent(64, 'a');

int64_t store_with_content(const FitTestRecord& record) {
  auto stored = db_store_watched_record(record, kContent);
  EXPECT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_TRUE(stored->record_id.has_value());
  return stored.ok() && stored->record_id ? *stored->record_id : 0;
}

}  // namespace

TEST(KnownFiles, AnswerOnlyWhileTheirRecordStands) {
  struct Case {
    const char* what;
    std::function<void(TempStore&, const FitTestRecord&, int64_t id)> change;
    bool still_known;
  };
  const std::string id_of = "WHERE id = ";
  const Case cases[] = {
      {"nothing changed", [](TempStore&, const FitTestRecord&, int64_t) {}, true},
      {"another field edited",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET company = 'Other', first_name = 'X' " + id_of + std::to_string(id));
       },
       true},
      {"a merge restore of the same record",
       [](TempStore&, const FitTestRecord& r, int64_t) {
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(db_restore_records(true, {r}, skipped, restored).ok());
         EXPECT_EQ(skipped, 1u);
       },
       true},
      {"deleted", [](TempStore&, const FitTestRecord&, int64_t id) { ASSERT_TRUE(db_delete_record(id).ok()); },
       false},
      {"soft-deleted (the server knows it)",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET sync_id = 'srv-1' " + id_of + std::to_string(id));
         ASSERT_TRUE(db_delete_record(id).ok());
         EXPECT_EQ(s.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
       },
       false},
      {"cleared", [](TempStore&, const FitTestRecord&, int64_t) { ASSERT_TRUE(db_clear_records().ok()); }, false},
      {"replaced by a restore of the same record",
       [](TempStore&, const FitTestRecord& r, int64_t) {
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(db_restore_records(false, {r}, skipped, restored).ok());
         EXPECT_EQ(restored, 1u);
       },
       false},
      {"removed by a pull",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET sync_id = 'srv-2' " + id_of + std::to_string(id));
         ASSERT_TRUE(db_delete_by_sync_id("srv-2").ok());
       },
       false},
      {"its key edited",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET test_time = '23:59' " + id_of + std::to_string(id));
       },
       false},
      {"its id held by another row of the same key",
       [&](TempStore& s, const FitTestRecord& r, int64_t id) {
         s.exec("DELETE FROM fit_tests; INSERT INTO fit_tests (id, id_number, last_name, test_date, test_time, "
                "created_at) VALUES (" + std::to_string(id) + ", '" + r.id_number + "', '" + r.last_name +
                "', '" + r.test_date + "', '" + r.test_time + "', '1999-01-01 00:00:00')");
       },
       false},
  };
  for (const auto& c : cases) {
    TempStore store;
    const FitTestRecord record = fixtures::sample_record(3);
    const int64_t id = store_with_content(record);
    c.change(store, record, id);
    auto known = db_find_known_file(kContent);
    ASSERT_TRUE(known.ok()) << c.what << ": " << known.error().message();
    EXPECT_EQ(known->has_value(), c.still_known) << c.what;
    if (*known) {
      // The texts are the file's own reading, whatever the row was edited to.
      EXPECT_EQ((*known)->record_id, id) << c.what;
      EXPECT_EQ((*known)->first_name, record.first_name) << c.what;
      EXPECT_EQ((*known)->last_name, record.last_name) << c.what;
      EXPECT_EQ((*known)->id_number, record.id_number) << c.what;
      EXPECT_EQ((*known)->test_date, record.test_date) << c.what;
      EXPECT_EQ((*known)->test_time, record.test_time) << c.what;
    } else {
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_files"), 0) << c.what << ": a stale entry stays";
    }
  }
}

// A file found to duplicate a stored record is remembered with that record; one that only
// duplicates a soft-deleted row is not, and a new content never answers.
TEST(KnownFiles, ADuplicateIsRememberedWithTheLiveRecordItDuplicates) {
  TempStore store;
  const FitTestRecord live = fixtures::sample_record(1);
  const FitTestRecord gone = fixtures::sample_record(2);
  auto first = db_store_watched_record(live);
  ASSERT_TRUE(first.ok() && first->record_id);
  auto second = db_store_watched_record(gone);
  ASSERT_TRUE(second.ok() && second->record_id);
  store.exec("UPDATE fit_tests SET sync_id = 'srv', deleted_at = '2024-01-01' WHERE id = " +
             std::to_string(*second->record_id));

  const std::string copy_of_live(64, 'b'), copy_of_gone(64, 'c');
  auto dup = db_store_watched_record(live, copy_of_live);
  ASSERT_TRUE(dup.ok());
  EXPECT_TRUE(dup->is_duplicate);
  EXPECT_FALSE(dup->record_id);
  auto known = db_find_known_file(copy_of_live);
  ASSERT_TRUE(known.ok() && *known);
  EXPECT_EQ((*known)->record_id, *first->record_id);

  auto dup_gone = db_store_watched_record(gone, copy_of_gone);
  ASSERT_TRUE(dup_gone.ok());
  EXPECT_TRUE(dup_gone->is_duplicate);
  auto not_known = db_find_known_file(copy_of_gone);
  ASSERT_TRUE(not_known.ok());
  EXPECT_FALSE(*not_known);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_files"), 1);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 2);

  auto unknown = db_find_known_file(std::string(64, 'd'));
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
}

// A store file made by an earlier build gains the table when it is opened, and keeps its rows.
TEST(KnownFiles, AnEarlierStoreGainsTheTable) {
  FitTestRecord record = fixtures::sample_record(5);
  {
    TempStore store;
    ASSERT_TRUE(db_store_watched_record(record).ok());
    store.exec("DROP TABLE known_files");
    reset_store_for_testing();
    ASSERT_TRUE(init_database().ok());
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
    auto dup = db_store_watched_record(record, kContent);
    ASSERT_TRUE(dup.ok());
    EXPECT_TRUE(dup->is_duplicate);
    auto known = db_find_known_file(kContent);
    ASSERT_TRUE(known.ok());
    EXPECT_TRUE(known->has_value());
  }
}
