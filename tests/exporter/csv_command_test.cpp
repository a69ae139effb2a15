#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"
#include "../app/fake_app.h"

using namespace sealbook;

namespace {

Answer call(CommandId id, const Json& args) {
  test_support::FakeApp app;
  return test_support::call_command(id, args, app);
}

}  // namespace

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
  EXPECT_EQ(store.query_text("SELECT respirator FROM fit_tests WHERE id_number = 'ID10000'"), "3M 6000 Half Face");

  auto second = call(CommandId::import_csv, {{"path", path}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.json().dump(),
            R"({"success":true,"message":"Imported 0 records, 25 duplicates skipped","total_rows":25,"imported":0,"duplicates":25,"errors":0,"error_details":[]})");
}

TEST(CsvCommands, FailureTexts) {
  fixtures::TempStore store(/*open_now=*/false);
  const std::string path = (store.root() / "x.csv").string();
  EXPECT_EQ(call(CommandId::import_csv, {{"path", path}}).error_text(), "File not found: " + path);
  std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(2);
  EXPECT_EQ(call(CommandId::import_csv, {{"path", path}}).error_text(), "Database error: Query is not read-only");
  EXPECT_EQ(call(CommandId::import_csv, Json::object()).error_text(),
            "invalid args `path` for command `import_csv`: command import_csv missing required key path");
}
