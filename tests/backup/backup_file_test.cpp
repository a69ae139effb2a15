/*
 * Covers building a backup text from the store, reading such a text, and restoring it by merging
 * or replacing. Most tests store sample records, build the text, change the store, restore, and
 * then check the counts and rows with plain SQL. The clock is fixed because the text contains its
 * creation time and the checksum covers the whole text. A restore has to be all or nothing,
 * whether the fault lies in the text or in the database. The last test goes through the command
 * table and so also checks argument names and error encoding.
 */
#include "server/backup_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/fake_app.h"
#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "server/server_config.h"
#include "util/crypto.h"
#include "util/time.h"

namespace sealbook::server {
namespace {

using namespace std::chrono;

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads the member at each call, so a test moves time forward simply by changing
    // now.
    time_util::set_clock_for_testing([this] { return now; });
  }
  void TearDown() override { time_util::set_clock_for_testing({}); }

  // ASSERT_TRUE returns from this helper only; after a failure the calling test still goes on.
  void store(int n) {
    auto r = db_store_watched_record(fixtures::sample_record(n));
    ASSERT_TRUE(r.ok());
  }
  // There is no filter on deleted_at, so rows marked deleted are counted too.
  int64_t count() const { return db.query_int("SELECT COUNT(*) FROM fit_tests"); }

  std::string call(CommandId id, Json args) {
    // A command missing from the table gives a readable mismatch in the test.
    if (command_table().find(id) == nullptr) return "(not registered)";
    return test_support::call_command(id, std::move(args), app).encode();
  }

  fixtures::TempStore db;
  // 2026-03-04 05:06:07.120 UTC, which the text must show as 2026-03-04T05:06:07.120+00:00,
  // milliseconds included.
  time_util::TimePoint now = sys_days{2026y / 3 / 4} + 5h + 6min + 7s + 120ms;
  test_support::FakeApp app;
};

// Computes the digest with the system's sha256sum, so the checksum is compared with a second
// implementation. The tool prints 64 hex digits before the file name, and only those are read. If
// it cannot run, the result is too short and the comparison fails.
std::string shell_sha256(const std::string& text) {
  const std::string path = ::testing::TempDir() + "/backup-checksum.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(path, std::ios::binary) << text;
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  char buffer[65] = {};
  size_t got = pipe ? fread(buffer, 1, 64, pipe) : 0;
  if (pipe) pclose(pipe);
  std::remove(path.c_str());
  return std::string(buffer, got);
}

TEST_F(BackupFileTest, EmptyStoreGivesTheExactTextAndItsChecksum) {
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->json_string,
            R"({"backup_version":"1.0","backup_timestamp":"2026-03-04T05:06:07.120+00:00",)"
            R"("app_version":")" +
                std::string(kAppVersion) +
                R"(","data":{"fit_tests":[]},"metadata":{"total_records":0}})");
  EXPECT_EQ(made->record_count, 0);
  EXPECT_EQ(made->checksum, shell_sha256(made->json_string));
}

TEST_F(BackupFileTest, TextHoldsLiveRecordsNewestFirstInKeyOrder) {
  store(1);
  store(2);
  store(3);
  // Takes created_at from the row id, so a later row is newer: id 3 gets 2024-01-03. ID2 is marked
  // deleted and must be left out, which leaves ID3 and then ID1.
  db.exec(
      "UPDATE fit_tests SET created_at = '2024-01-0' || id || ' 00:00:00';"
      "UPDATE fit_tests SET deleted_at = '2024-02-01' WHERE id_number = 'ID2'");
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->record_count, 2);
  EXPECT_EQ(made->checksum, shell_sha256(made->json_string));
  // The ordered parser keeps the keys as they came, so an equal dump shows that the text has no
  // extra spaces, and the key list below shows the written order.
  auto doc = nlohmann::ordered_json::parse(made->json_string);
  EXPECT_EQ(doc.dump(), made->json_string) << "compact";
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"backup_version", "backup_timestamp", "app_version",
                                            "data", "metadata"}));
  ASSERT_EQ(doc["data"].size(), 1u);
  const auto& tests = doc["data"]["fit_tests"];
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0]["id_number"], "ID3");
  EXPECT_EQ(tests[1]["id_number"], "ID1");
  EXPECT_EQ(tests[0].size(), kRecordFieldCount);
  EXPECT_EQ(doc["metadata"], nlohmann::ordered_json({{"total_records", 2}}));

  // The records are unchanged, but one second more in the time stamp is enough to give another
  // checksum.
  now += 1s;
  auto later = build_backup_json();
  ASSERT_TRUE(later.ok());
  EXPECT_NE(later->checksum, made->checksum);
}

TEST_F(BackupFileTest, MergeIntoTheSourceStoreRestoresNothing) {
  for (int n = 1; n <= 4; ++n) store(n);
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok());
  auto restored = restore_backup_text(made->json_string, true);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->restored_count, 0u);
  EXPECT_EQ(restored->skipped_count, 4u);
  EXPECT_EQ(restored->total_count, 4u);
  EXPECT_EQ(count(), 4);
}

TEST_F(BackupFileTest, ReplaceLeavesExactlyTheTextsRecordsAllPending) {
  store(1);
  store(2);
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok());
  // From here on the store differs from the text: ID1 is marked as synced, and ID5 is added and
  // then marked deleted. Replacing must undo the first and remove the second.
  db.exec("UPDATE fit_tests SET sync_id = 's1', is_synced = 1 WHERE id_number = 'ID1'");
  store(5);
  db.exec("UPDATE fit_tests SET deleted_at = '2025-01-01' WHERE id_number = 'ID5'");
  // Restored rows must get fresh ids. If the largest id is 3, the two restored rows have to be 4
  // or higher, even though the old rows are gone.
  const int64_t max_id = db.query_int("SELECT MAX(id) FROM fit_tests");

  auto restored = restore_backup_text(made->json_string, false);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->restored_count, 2u);
  EXPECT_EQ(restored->skipped_count, 0u);
  EXPECT_EQ(restored->total_count, 2u);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM fit_tests WHERE id_number IN ('ID1','ID2') "
                         "AND sync_id IS NULL AND is_synced = 0 AND deleted_at IS NULL AND id > " +
                         std::to_string(max_id)),
            2);

  // The total of 9 contradicts the empty list and is not held against it; the counts come from the
  // records read. Replacing with no records empties the store.
  auto empty = restore_backup_text(
      R"({"backup_version":"x","backup_timestamp":"","app_version":"","data":{"fit_tests":[]},)"
      R"("metadata":{"total_records":9}})",
      false);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(restore_result_json(*empty).dump(),
            R"({"restored_count":0,"skipped_count":0,"total_count":0})");
  EXPECT_EQ(count(), 0);
}

TEST_F(BackupFileTest, MergeSkipsTheSecondOfTwoEqualRecordsAndFillsMissingKeys) {
  // Here data is an array holding its one field by position, the keys come in another order, extra
  // is unknown, and a space follows the last brace. All of this is accepted.
  auto restored = restore_backup_text(
      R"({"metadata":[1],"data":[[{"id_number":"A","last_name":"B"},{"id_number":"A","last_name":"B"}]],)"
      R"("extra":{"x":[1,2]},"backup_version":"1.0","backup_timestamp":"t","app_version":"v"} )",
      true);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->restored_count, 1u);
  EXPECT_EQ(restored->skipped_count, 1u);
  // In SQL, joining with NULL gives NULL, so the result "|B" shows that the missing first name was
  // stored as an empty text.
  EXPECT_EQ(db.query_text("SELECT first_name || '|' || last_name FROM fit_tests"), "|B");
}

TEST_F(BackupFileTest, ReaderRefusalsLeaveTheStoreUntouched) {
  store(1);
  // These are 65 characters. The first case adds 24 more, so the closing brace, where the missing
  // field is noticed, is at column 89.
  const std::string head = R"({"backup_version":"1.0","backup_timestamp":"t","app_version":"v",)";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {head + R"("data":{"fit_tests":[]}})", "missing field `metadata` at line 1 column 89"},
      {head + R"("data":{"fit_tests":[]},"metadata":{"total_records":0}} x)",
       "trailing characters at line 1 column 122"},
      {head + R"("data":{"fit_tests":[]},"data":{})", "duplicate field `data` at line 1 column 97"},
      {head + R"("data":{},"metadata":{"total_records":0}})",
       "missing field `fit_tests` at line 1 column 75"},
      {head + R"("data":{"fit_tests":[]},"metadata":{"total_records":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 119"},
      {R"(["1.0","t","v",[[]]])",
       "invalid length 4, expected struct BackupData with 5 elements at line 1 column 20"},
      {"\n[\"1.0\",\"t\",\"v\",[[]],[0],1]", "trailing characters at line 2 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // Faults after records that could be stored: nothing is.
      {head + R"("data":{"fit_tests":[{"id_number":"A"},{"id_number":"B","id_number":"C"}]},)"
              R"("metadata":{"total_records":2}})",
       "duplicate field `id_number` at line 1 column 134"},
      {head + R"("data":{"fit_tests":[{"id_number":"A"},{"id_number":"B"}]}})",
       "missing field `metadata` at line 1 column 124"},
      {head + R"("data":{"fit_tests":[{"id_number":"A"},{"id_number":7}]},"metadata":{"total_records":2}})",
       "invalid type: integer `7`, expected a string at line 1 column 118"},
      {"3", "invalid type: integer `3`, expected struct BackupData at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Uses replace mode, in which a fault noticed too late would cost the stored record. The text
    // must be read to its end before the store is changed.
    auto restored = restore_backup_text(c.text, false);
    ASSERT_FALSE(restored.ok()) << c.text;
    EXPECT_EQ(restored.error(), "Invalid backup format: " + c.error) << c.text;
  }
  EXPECT_EQ(count(), 1);
}

// Read one record at a time, a text gives the records that the whole reading keeps, in order,
// in either form.
TEST_F(BackupFileTest, RecordByRecordReadingGivesWhatTheWholeReadingKeeps) {
  for (int n = 1; n <= 3; ++n) store(n);
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok());
  // The second text uses the array form and has three records: one with two fields, one empty
  // array, and one with only an unknown key.
  const std::string texts[] = {
      made->json_string,
      R"(["1.0","t","v",[[{"id_number":"A","last_name":"B"},[],{"extra":1}]],[3]])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto whole = parse_backup_text(text);
    ASSERT_TRUE(whole.ok()) << whole.error().text();
    std::vector<std::string> one_by_one;
    // With a callback, each record is handed over as it is read and the returned fit_tests stays
    // empty; the other fields are filled as in a whole reading.
    auto read = read_backup_text(text, [&](const FitTestRecord& record) {
      one_by_one.push_back(fit_test_record_to_json(record));
    });
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(read->fit_tests.empty());
    EXPECT_EQ(read->backup_version, whole->backup_version);
    EXPECT_EQ(read->total_records, whole->total_records);
    std::vector<std::string> kept;
    for (const auto& record : whole->fit_tests) kept.push_back(fit_test_record_to_json(record));
    EXPECT_EQ(one_by_one, kept);
    EXPECT_EQ(kept.size(), 3u);
  }
}

TEST_F(BackupFileTest, AStoreFailurePartWayLeavesTheStoreAsItWas) {
  store(1);
  store(2);
  auto made = build_backup_json();
  ASSERT_TRUE(made.ok());
  // Only the insert of ID1 is refused, so the removal of the old rows and any insert made before
  // it have to be rolled back.
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON fit_tests WHEN NEW.id_number = 'ID1' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto restored = restore_backup_text(made->json_string, false);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().rfind("Failed to restore backup: Database error: ", 0), 0u)
      << restored.error();
  // The trigger would also block putting ID1 back, so its presence means that the old row itself
  // survived.
  EXPECT_EQ(db.query_text("SELECT group_concat(id_number) FROM (SELECT id_number FROM fit_tests "
                          "ORDER BY id)"),
            "ID1,ID2");
}

TEST_F(BackupFileTest, CommandsReadTheirArgumentsAndAnswerJson) {
  store(1);
  std::string made = call(CommandId::create_local_backup, Json::object());
  auto answer = nlohmann::ordered_json::parse(made);
  std::vector<std::string> keys;
  for (auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"json_string", "record_count", "checksum"}));
  // The digest is over the decoded text, not over its escaped form inside the answer.
  EXPECT_EQ(answer["checksum"], crypto::sha256_hex(answer["json_string"].get<std::string>()));

  EXPECT_EQ(
      call(CommandId::restore_backup, {{"backupJson", answer["json_string"]}, {"merge", true}}),
      R"({"restored_count":0,"skipped_count":1,"total_count":1})");
  // The arguments are checked first: without merge, the unusable text "{}" is not even reported.
  // With merge given, the next call gets as far as the reader.
  EXPECT_EQ(
      call(CommandId::restore_backup, {{"backupJson", "{}"}}),
      R"("invalid args `merge` for command `restore_backup`: command restore_backup missing required key merge")");
  EXPECT_EQ(call(CommandId::restore_backup, {{"backupJson", "{}"}, {"merge", true}}),
            R"("Invalid backup format: missing field `backup_version` at line 1 column 2")");
}

}  // namespace
}  // namespace sealbook::server
