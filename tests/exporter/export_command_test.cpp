#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "database/store.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

Answer call(CommandId id, const Json& args) {
  test_support::FakeApp app;
  return test_support::call_command(id, args, app);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  store.exec("UPDATE fit_tests SET created_at = '2024-01-01 00:00:00' WHERE id = " + std::to_string(a));
  store.exec("UPDATE fit_tests SET created_at = '2024-01-02 00:00:00' WHERE id = " + std::to_string(b));
  store.exec("UPDATE fit_tests SET deleted_at = '2024-02-01 00:00:00' WHERE id = " + std::to_string(c));

  const auto path = store.root() / "out.csv";
  auto answer = call(CommandId::export_records_csv, {{"recordIds", {a, b, c, 999}}, {"path", path.string()}});
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(answer.encode(), "2");
  const std::string text = read_file(path);
  ASSERT_NE(text.find("\nOldA,Old,A,"), std::string::npos);
  EXPECT_LT(text.find("\nNewB,New,B,"), text.find("\nOldA,Old,A,"));
  EXPECT_EQ(text.find("Gone"), std::string::npos);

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
  auto batch = call(CommandId::export_records_pdf_batch, {{"recordIds", {live, deleted, live}}, {"directory", folder.string()}});
  ASSERT_TRUE(batch.ok()) << batch.error_text();
  EXPECT_EQ(batch.encode(), "1");
  EXPECT_TRUE(fs::exists(folder / "Doe_John_2024-01-15.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  const auto nowhere = store.root() / "nowhere";
  EXPECT_EQ(call(CommandId::export_records_pdf_batch, {{"recordIds", Json::array()}, {"directory", nowhere.string()}})
                .error_text(),
            "Directory does not exist: " + nowhere.string());
}
