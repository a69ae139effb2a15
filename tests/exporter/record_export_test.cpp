#include "exporter/record_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

fs::path temp_dir() {
  auto p = fs::temp_directory_path() / ("sealbook-export-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::vector<FitTestRecord> sample_records() {
  FitTestRecord a;
  a.id_number = "1001";
  a.last_name = "O'Brien";
  a.company = "Smith, Jones";
  a.note = "said \"ok\"\nthen left";
  a.overall_fit_factor = "200";
  a.overall_pass = "PASS";
  FitTestRecord b;
  b.first_name = "Zoë";
  return {a, b};
}

}  // namespace

TEST(RecordExport, CsvQuotesOnlyWhereNeeded) {
  auto path = temp_dir() / "out.csv";
  ASSERT_FALSE(write_records_csv(sample_records(), path.string()));
  std::string header;
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) header += (i ? "," : "") + std::string(kRecordDataFieldNames[i]);
  std::string row_a = "1001,O'Brien,,\"Smith, Jones\",,,,,\"said \"\"ok\"\"\nthen left\"" + std::string(38, ',') + "200,PASS";
  std::string row_b = ",,Zoë" + std::string(45, ',');
  EXPECT_EQ(read_file(path), header + "\n" + row_a + "\n" + row_b + "\n");
}

TEST(RecordExport, EmptyListWritesHeaderAlone) {
  auto path = temp_dir() / "empty.csv";
  ASSERT_FALSE(write_records_csv({}, path.string()));
  const std::string text = read_file(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(RecordExport, FolderThatDoesNotExist) {
  auto bad = temp_dir() / "missing" / "out";
  auto csv = write_records_csv({}, bad.string() + ".csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(*csv, "Failed to create file: No such file or directory");
  auto xlsx = write_records_xlsx({}, bad.string() + ".xlsx");
  ASSERT_TRUE(xlsx);
  EXPECT_EQ(xlsx->rfind("Failed to save Excel file: ", 0), 0u) << *xlsx;
  EXPECT_FALSE(fs::exists(temp_dir() / "missing"));
}

TEST(RecordExport, XlsxHasTextCellsBoldHeaderAndNoEmptyCells) {
  auto path = temp_dir() / "out.xlsx";
  ASSERT_FALSE(write_records_xlsx(sample_records(), path.string()));
  const std::string sheet = run("unzip -p '" + path.string() + "' xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.empty());
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"48\" width=\"15.7109375\""), std::string::npos) << sheet.substr(0, 600);
  // Header cell A1 carries the bold style; data cells carry none.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\""), std::string::npos);
  // The fit factor 200 is text, not a number.
  EXPECT_EQ(sheet.find("<v>200</v>"), std::string::npos);
  EXPECT_NE(sheet.find("200"), std::string::npos);
  // Row 3 holds only first_name (column C).
  auto row3 = sheet.substr(sheet.find("<row r=\"3\""));
  row3 = row3.substr(0, row3.find("</row>"));
  EXPECT_NE(row3.find("r=\"C3\""), std::string::npos);
  EXPECT_EQ(row3.find("r=\"A3\""), std::string::npos);
  const std::string styles = run("unzip -p '" + path.string() + "' xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(run("unzip -l '" + path.string() + "'").find("xl/worksheets/sheet1.xml"), std::string::npos);
  const std::string workbook = run("unzip -p '" + path.string() + "' xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Sheet1\""), std::string::npos);
}

TEST(RecordExport, TooLongValueFailsAndLeavesNoFile) {
  auto path = temp_dir() / "long.xlsx";
  FitTestRecord r;
  r.note.assign(40000, 'x');
  auto failure = write_records_xlsx({r}, path.string());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("Failed to write cell: ", 0), 0u);
  EXPECT_FALSE(fs::exists(path));
  for (auto& entry : fs::directory_iterator(temp_dir())) EXPECT_EQ(entry.path().extension() == ".tmp", false);
}
