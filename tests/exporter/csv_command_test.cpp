/*
 * Runs the export, clear, preview and import commands by id with JSON arguments, the way a caller
 * of the command table would, and checks both the answer and the rows left in a temporary store. A
 * test creates its store first, then writes or exports a CSV under the store's root, and passes
 * the path to the commands. What one command leaves for the next is in that file and in the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/command_table.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "../app/fake_app.h"

using namespace sealbook;

namespace {

// Each call gets a new FakeApp, so nothing held in the app object can carry over from one command
// to the next.
Answer call(CommandId id, const Json& args) {
  test_support::FakeApp app;
  return test_support::call_command(id, args, app);
}

// Records whose texts a CSV has to carry: commas, quotes, line breaks of each kind, text
// outside ASCII, spaces at the ends, empty fields, and values that a PortaCount reading would
// change (a M/D/Y date, a 12-hour time, a pass mark in words).
std::vector<FitTestRecord> varied_records() {
  std::vector<FitTestRecord> records;
  for (int n = 0; n < 7; ++n) records.push_back(fixtures::sample_record(n));
  records[1].note = "a, b, \"c\", d";
  records[1].company = "\"Quoted\" Ltd, Inc";
  records[1].last_name = "O\"Neil";
  // One field holds LF, CRLF, a lone CR and a trailing LF, so a reader or writer that normalises
  // line ends or trims the last one changes the text and the comparison fails.
  records[2].note = "line 1\nline 2\r\nline 3\rend\n";
  records[2].fit_test_operator = "\r\n";
  records[3].last_name = "Ñúñez-Øberg 山田";
  records[3].first_name = "Zoë 🙂";
  records[3].company = "Société Générale — Zürich";
  records[4] = FitTestRecord{};  // every data field empty
  records[5].first_name = "  padded  ";
  records[5].note = " ";
  records[5].test_date = "1/5/2024";
  // Read as PortaCount data this time would become 14:05; the program's own format must hand it
  // back as written.
  records[5].test_time = "2:05:33 PM";
  records[5].overall_pass = "yes";
  records[6].company = "\"starts with a quote";
  // By the usual CSV quoting a field of one quote character is written as four: one on each side
  // and the inner one doubled.
  records[6].note = "\"";
  records[6].glasses.clear();
  records[6].overall_fit_factor.clear();
  return records;
}

}  // namespace

// Settings' Export CSV, Clear Database, then Import CSV of that file.
TEST(CsvCommands, TheProgramsOwnExportComesBackFieldForField) {
  fixtures::TempStore store;
  const auto records = varied_records();
  for (const auto& r : records) {
    auto id = with_store_lock([&](sqlite3* db) { return insert_record(db, r); });
    ASSERT_TRUE(id.ok()) << id.error().message();
  }
  // Taken before the table is emptied, since afterwards there is no old maximum left to compare
  // the imported ids with.
  const int64_t last_id_before = store.query_int("SELECT MAX(id) FROM fit_tests");
  const std::string path = (store.root() / "fit_tests_backup_2024-05-01.csv").string();
  // A null recordIds selects no subset: the answer below has to be the number of all the records.
  auto exported = call(CommandId::export_records_csv, {{"recordIds", nullptr}, {"path", path}});
  ASSERT_TRUE(exported.ok()) << exported.error_text();
  EXPECT_EQ(exported.encode(), std::to_string(records.size()));
  ASSERT_TRUE(call(CommandId::clear_database, Json::object()).ok());
  ASSERT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);

  auto preview = call(CommandId::preview_csv, {{"path", path}});
  ASSERT_TRUE(preview.ok()) << preview.error_text();
  EXPECT_EQ(preview.json()["format"], "Sealbook export");
  EXPECT_EQ(preview.json()["message"], "Found 7 records in Sealbook export format");
  // The preview lists at most five rows, while its message still counts all seven.
  EXPECT_EQ(preview.json()["preview_records"].size(), 5u);

  auto imported = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(imported.ok()) << imported.error_text();
  // The whole text is compared, so the order of the keys is fixed along with their values.
  EXPECT_EQ(imported.json().dump(),
            R"({"success":true,"message":"Successfully imported 7 records","total_rows":7,"imported":7,"duplicates":0,"errors":0,"error_details":[]})");
  auto after = db_get_all_records();
  ASSERT_TRUE(after.ok()) << after.error().message();
  ASSERT_EQ(after->size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto same = [&](const FitTestRecord& r) { return same_data_fields(r, records[i]); };
    // Exactly one match is required, whatever order the store returns the rows in; a lost or
    // altered field gives 0 and a row stored twice gives 2.
    EXPECT_EQ(std::count_if(after->begin(), after->end(), same), 1) << "record " << i;
  }
  for (const auto& r : *after) {
    EXPECT_GT(r.id.value_or(0), last_id_before) << "a new record, not the old row";
    EXPECT_EQ(r.is_synced, 0);
  }

  // All seven count as duplicates the second time, so the duplicate check also has to match the
  // record whose fields are all empty.
  auto again = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(again.json().dump(),
            R"({"success":true,"message":"Imported 0 records, 7 duplicates skipped","total_rows":7,"imported":0,"duplicates":7,"errors":0,"error_details":[]})");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 7);
}

// A CSV that is neither a PortaCount export nor the program's own stores nothing.
TEST(CsvCommands, AnUnknownFormatIsRefusedAndTheStoreKeptAsItWas) {
  fixtures::TempStore store;
  const std::string path = (store.root() / "contacts.csv").string();
  std::ofstream(path, std::ios::binary) << "Name,Company,Phone\nAda,Acme,1\nBob,Acme,2\n";

  auto preview = call(CommandId::preview_csv, {{"path", path}});
  ASSERT_TRUE(preview.ok()) << preview.error_text();
  EXPECT_EQ(preview.json()["message"], "Found 2 records in Unknown CSV Format format");
  auto imported = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(imported.ok()) << imported.error_text();
  // The refusal is part of a normal answer: the command itself succeeds, and a caller has to look
  // at `success` to learn that nothing was stored.
  EXPECT_EQ(imported.json()["success"], false);
  EXPECT_EQ(imported.json()["message"], "Unknown CSV format: no records were imported");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

TEST(CsvCommands, ImportStoresRowsAndCountsDuplicatesOnTheSecondRun) {
  fixtures::TempStore store;
  const std::string path = (store.root() / "export.csv").string();
  std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(25);

  auto preview = call(CommandId::preview_csv, {{"path", path}});
  ASSERT_TRUE(preview.ok()) << preview.error_text();
  EXPECT_EQ(preview.json()["total_rows"], 25);
  EXPECT_EQ(preview.json()["preview_records"].size(), 5u);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0) << "the preview stores nothing";

  auto first = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.json()["message"], "Successfully imported 25 records");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 0"), 25);
  // The respirator's text is put together from manufacturer, model and style, joined by single
  // spaces.
  EXPECT_EQ(store.query_text("SELECT respirator FROM fit_tests WHERE id_number = 'ID10000'"), "3M 6000 Half Face");

  auto second = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.json().dump(),
            R"({"success":true,"message":"Imported 0 records, 25 duplicates skipped","total_rows":25,"imported":0,"duplicates":25,"errors":0,"error_details":[]})");
}

TEST(CsvCommands, FailureTexts) {
  fixtures::TempStore store(/*open_now=*/false);
  const std::string path = (store.root() / "x.csv").string();
  // The store is not open here either, yet the missing file is what gets reported, so the file is
  // looked at before the store.
  EXPECT_EQ(call(CommandId::import_csv, {{"path", path}}).error_text(), "File not found: " + path);
  std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(2);
  // With the file in place the import gets as far as the unopened store, and the error now comes
  // from there.
  EXPECT_EQ(call(CommandId::import_csv, {{"path", path}}).error_text(), "Database error: Query is not read-only");
  EXPECT_EQ(call(CommandId::import_csv, Json::object()).error_text(),
            "invalid args `path` for command `import_csv`: command import_csv missing required key path");
}
