/*
 * Runs the export commands by id against a temporary store, then checks both the answer, which
 * encodes how many records were exported, and the files left on disk. Each test makes its
 * TempStore first, because inserts and commands reach the store through shared functions and are
 * not handed it. Rows are inserted as records, then raw SQL sets their creation and deletion
 * times, so order and soft deletion do not depend on the clock. The last test compares the
 * commands' files with those the writers make from the same selection held in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "database/store.h"
#include "exporter/record_export.h"
#include "exporter/report_pdf.h"
#include "fixtures/command_output.h"
#include "fixtures/file_bytes.h"
#include "fixtures/records.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"
#include "fixtures/vector_feed.h"

using namespace sealbook;
namespace fs = std::filesystem;
using fixtures::file_bytes;

namespace {

// Each command gets a fresh FakeApp, so only the store and the files on disk carry over from one
// call to the next.
Answer call(CommandId id, const Json& args) {
  test_support::FakeApp app;
  return test_support::call_command(id, args, app);
}

// The id number is the two names joined, so a CSV row starts with text a test can search for:
// "Old" and "A" give "OldA,Old,A,".
int64_t insert(const std::string& last, const std::string& first) {
  FitTestRecord r;
  r.last_name = last;
  r.first_name = first;
  r.id_number = last + first;
  r.test_date = "2024-01-15";
  auto id = with_store_lock([&](sqlite3* db) { return insert_record(db, r); });
  EXPECT_TRUE(id.ok());
  return *id;
}

}  // namespace

TEST(ExportCommands, CsvOfChosenIdsNewestFirstWithoutDeleted) {
  fixtures::TempStore store;
  const int64_t a = insert("Old", "A");
  const int64_t b = insert("New", "B");
  const int64_t c = insert("Gone", "C");
  // b gets the later day, so newest first must put it ahead of a, the reverse of the order in
  // which the ids are passed.
  store.exec("UPDATE fit_tests SET created_at = '2024-01-01 00:00:00' WHERE id = " + std::to_string(a));
  store.exec("UPDATE fit_tests SET created_at = '2024-01-02 00:00:00' WHERE id = " + std::to_string(b));
  store.exec("UPDATE fit_tests SET deleted_at = '2024-02-01 00:00:00' WHERE id = " + std::to_string(c));

  const auto path = store.root() / "out.csv";
  auto answer = call(CommandId::export_records_csv, {{"recordIds", {a, b, c, 999}}, {"path", path.string()}});
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  // Four ids are asked for and two rows come out: c is soft-deleted and 999 matches no row, and
  // neither is an error.
  EXPECT_EQ(answer.encode(), "2");
  const std::string text = file_bytes(path);
  // The leading newline ties the match to the start of a row. This must be an ASSERT: a missing
  // row gives npos, the largest value, and the comparison below would then pass wherever NewB
  // stood.
  ASSERT_NE(text.find("\nOldA,Old,A,"), std::string::npos);
  EXPECT_LT(text.find("\nNewB,New,B,"), text.find("\nOldA,Old,A,"));
  EXPECT_EQ(text.find("Gone"), std::string::npos);

  // A null and an empty list both select every live record, here a and b.
  for (const Json& ids : {Json(nullptr), Json::array()}) {
    auto all = call(CommandId::export_records_xlsx, {{"recordIds", ids}, {"path", (store.root() / "all.xlsx").string()}});
    ASSERT_TRUE(all.ok()) << all.error_text();
    EXPECT_EQ(all.encode(), "2");
  }
  auto missing_folder = call(CommandId::export_records_csv, {{"path", (store.root() / "no" / "x.csv").string()}});
  EXPECT_EQ(missing_folder.error_text(), "Failed to create file: No such file or directory");
}

TEST(ExportCommands, PdfSingleExportsDeletedRecordsTheBatchSkipsThem) {
  fixtures::TempStore store;
  const int64_t live = insert("Doe", "John");
  const int64_t deleted = insert("Roe", "Jane");
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id = " + std::to_string(deleted));

  const auto single = store.root() / "single.pdf";
  ASSERT_TRUE(call(CommandId::export_record_pdf, {{"recordId", deleted}, {"path", single.string()}}).ok());
  EXPECT_TRUE(fs::exists(single));
  EXPECT_EQ(call(CommandId::export_record_pdf, {{"recordId", 7777}, {"path", single.string()}}).error_text(),
            "Record not found: Record 7777 not found");

  const auto folder = store.root() / "batch";
  fs::create_directories(folder);
  // Three ids give one report: the deleted record is skipped and the repeated id does not produce
  // a second, numbered file.
  auto batch = call(CommandId::export_records_pdf_batch, {{"recordIds", {live, deleted, live}}, {"directory", folder.string()}});
  ASSERT_TRUE(batch.ok()) << batch.error_text();
  EXPECT_EQ(batch.encode(), "1");
  EXPECT_TRUE(fs::exists(folder / "Doe_John_2024-01-15.pdf"));
  // Counts every entry in the folder, so a stray temporary file would fail here too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  const auto nowhere = store.root() / "nowhere";
  // The folder is checked even when the id list is empty, and the batch does not create it.
  EXPECT_EQ(call(CommandId::export_records_pdf_batch, {{"recordIds", Json::array()}, {"directory", nowhere.string()}})
                .error_text(),
            "Directory does not exist: " + nowhere.string());
}

// One record exported by the Database page: when it is gone from the store by then, the page
// asks for no file at all, and an existing file at the path keeps its bytes.
TEST(ExportCommands, SkipWhenEmptyWritesNothingForRecordsThatAreGone) {
  fixtures::TempStore store;
  const int64_t live = insert("Doe", "John");
  const int64_t soft_deleted = insert("Roe", "Jane");
  store.exec("UPDATE fit_tests SET deleted_at = datetime('now') WHERE id = " + std::to_string(soft_deleted));
  // The two ways of being gone differ in the table: the soft-deleted row is still there with
  // deleted_at set, this one has no row at all.
  const int64_t removed = insert("Poe", "Jim");
  store.exec("DELETE FROM fit_tests WHERE id = " + std::to_string(removed));

  struct Case {
    const char* name;
    int64_t id;
    Json skip;        // the skipWhenEmpty argument; null: left out
    const char* count;
    bool writes;
  };
  // Only a count of zero together with a true flag leaves the file alone. A live record is written
  // despite the flag, and without it zero rows still replace the old file.
  const Case cases[] = {
      {"soft-deleted, skipping", soft_deleted, true, "0", false},
      {"removed, skipping", removed, true, "0", false},
      {"live, skipping", live, true, "1", true},
      {"removed, not skipping", removed, false, "0", true},
      {"removed, argument left out", removed, nullptr, "0", true},
  };
  const std::string old_bytes = "an older file\n";
  for (CommandId command : {CommandId::export_records_csv, CommandId::export_records_xlsx}) {
    for (const auto& c : cases) {
      const auto path = store.root() / "one.out";
      // Put back before each case, since an earlier case may have replaced it and the check below
      // compares against these bytes.
      std::ofstream(path, std::ios::binary) << old_bytes;
      Json args = {{"recordIds", {c.id}}, {"path", path.string()}};
      if (!c.skip.is_null()) args["skipWhenEmpty"] = c.skip;
      auto answer = call(command, args);
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error_text();
      EXPECT_EQ(answer.encode(), c.count) << c.name;
      EXPECT_EQ(file_bytes(path) != old_bytes, c.writes) << c.name;
      if (command == CommandId::export_records_csv && c.writes) {
        // Holds for a count of zero as well: such a CSV still begins with its header row.
        EXPECT_EQ(file_bytes(path).find("id_number,last_name,"), 0u) << c.name;
      }
    }
    // No file there before: none is made.
    const auto never = store.root() / "never.out";
    auto none = call(command, {{"recordIds", {removed}}, {"path", never.string()}, {"skipWhenEmpty", true}});
    EXPECT_EQ(none.encode(), "0");
    EXPECT_FALSE(fs::exists(never));
  }
  // The record is live, so the refusal comes from the argument's type alone; a string is not
  // converted to a boolean.
  EXPECT_EQ(call(CommandId::export_records_csv,
                 {{"recordIds", {live}}, {"path", (store.root() / "x.csv").string()}, {"skipWhenEmpty", "yes"}})
                .error_text(),
            "invalid args `skipWhenEmpty` for command `export_records_csv`: invalid type: string \"yes\", expected a boolean");
}

namespace {

// A PDF's bytes with its creation and change times blanked: two runs differ only there.
std::string timeless_pdf(const fs::path& p) {
  // The match stops at the first closing parenthesis, so each stamp is blanked by itself, and $1
  // keeps its key: "/ModDate (D:2024)" becomes "/ModDate ()".
  static const std::regex kStamp(R"(/(CreationDate|ModDate) \(D:[^)]*\))");
  return std::regex_replace(file_bytes(p), kStamp, "/$1 ()");
}

// Every file of a folder by name, as `read` gives its content.
std::map<std::string, std::string> folder_files(const fs::path& folder, std::string (*read)(const fs::path&)) {
  // Keyed by name because directory iteration has no set order; two folders can then be compared
  // with a plain ==.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = read(entry.path());
  return files;
}

}  // namespace

// The exports read the store a chunk at a time (here chunks of four, the parameter limit) and
// write each row as it is read; the files are those the writers make from the selection read
// whole, in the store's newest-first order.
TEST(ExportCommands, ChunkedExportsWriteTheFilesOfTheWholeSelection) {
  fixtures::TempStore store;
  store.exec("BEGIN");
  std::vector<int64_t> ids;
  for (int i = 0; i < 30; ++i) {
    FitTestRecord r = fixtures::sample_record(i);
    r.last_name = "Same";  // shared report names: the batch numbers them in export order
    r.first_name = i % 2 ? "Odd" : "Even";
    r.test_date = "2024-01-15";
    // Every fourth note holds quotes, a comma and a line break, so the CSV comparison also covers
    // fields that need quoting.
    r.note = i % 4 ? "plain" : "said \"ok\",\nthen left";
    ids.push_back(*with_store_lock([&](sqlite3* db) { return insert_record(db, r); }));
  }
  store.exec("COMMIT");
  // Thirty rows share three days or have no time at all, so many tie and chunked reading must
  // break ties just as the whole read does. Id 8 gets 2024-01-03 (1 + 8 % 3 = 3), id 7 gets NULL.
  store.exec("UPDATE fit_tests SET created_at = CASE WHEN id % 7 = 0 THEN NULL "
             "ELSE '2024-01-0' || (1 + id % 3) || ' 00:00:00' END");
  store.exec("UPDATE fit_tests SET deleted_at = '2024-02-01 00:00:00' WHERE id % 9 = 0");
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                // SQLite refuses a statement with more parameters than this limit, so the thirteen
                // ids listed below cannot be bound one by one in a single query.
                sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 4);
                return ok_result();
              }).ok());

  // Out of order, with one id repeated and one unknown. If ids start at 1, ids[8] and ids[17] are
  // 9 and 18, both soft-deleted, which leaves nine records to export.
  const std::vector<int64_t> listed = {ids[25], ids[2], ids[17], 4242, ids[2], ids[8], ids[13],
                                       ids[0],  ids[29], ids[21], ids[6], ids[14], ids[9]};
  for (const Json& selection : {Json(nullptr), Json(listed)}) {
    SCOPED_TRACE(selection.dump());
    std::optional<std::vector<int64_t>> wanted;
    if (!selection.is_null()) wanted = listed;
    auto whole = db_get_export_records(wanted);
    ASSERT_TRUE(whole.ok());

    const auto csv = store.root() / "chunked.csv";
    const auto want_csv = store.root() / "whole.csv";
    auto answer = call(CommandId::export_records_csv, {{"recordIds", selection}, {"path", csv.string()}});
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(answer.encode(), std::to_string(whole->size()));
    // The writers return an error text or nothing, so false means success.
    ASSERT_FALSE(write_records_csv(*whole, want_csv.string()));
    EXPECT_EQ(file_bytes(csv), file_bytes(want_csv));

    const auto xlsx = store.root() / "chunked.xlsx";
    const auto want_xlsx = store.root() / "whole.xlsx";
    answer = call(CommandId::export_records_xlsx, {{"recordIds", selection}, {"path", xlsx.string()}});
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(answer.encode(), std::to_string(whole->size()));
    ASSERT_FALSE(write_records_xlsx(*whole, want_xlsx.string()));
    // Starts with the quote that closes the archive's path in the shell command. Only the sheet's
    // XML is compared, not the archive's own bytes.
    const std::string sheet = "' xl/worksheets/sheet1.xml";
    EXPECT_EQ(fixtures::command_output("unzip -p '" + xlsx.string() + sheet),
              fixtures::command_output("unzip -p '" + want_xlsx.string() + sheet));
  }

  // Separate empty folders, so neither run meets the other's report names and both number their
  // files from the same start.
  const auto chunked = store.root() / "chunked";
  const auto whole = store.root() / "whole";
  fs::create_directories(chunked);
  fs::create_directories(whole);
  auto batch = call(CommandId::export_records_pdf_batch, {{"recordIds", listed}, {"directory", chunked.string()}});
  ASSERT_TRUE(batch.ok()) << batch.error_text();
  auto records = db_get_records_by_ids(listed);
  EXPECT_EQ(batch.encode(), std::to_string(records->size()));
  ASSERT_FALSE(write_report_pdfs(*records, whole.string()).error);
  auto files = folder_files(chunked, timeless_pdf);
  EXPECT_EQ(files.size(), records->size());
  // With ids from 1, five of the exported records are named Odd and share a date, so their names
  // collide often enough to reach this number.
  EXPECT_TRUE(files.count("Same_Odd_2024-01-15_3.pdf"));
  // Compares names and contents together: a number handed to another record shows up wherever the
  // two reports differ.
  EXPECT_EQ(files, folder_files(whole, timeless_pdf));
}
