/*
 * Checks the steps that turn CSV text into fit test records: csv::Reader splits text into rows,
 * the header names are tidied and matched to a known format, and parse_portacount_row fills a
 * FitTestRecord from one row. Each step gets literal input of its own rather than the output of
 * the step before, so a failure points at one step. The helpers for dates and pass marks are
 * driven by tables, and their failure messages print the input that went wrong.
 */
#include "exporter/portacount_csv.h"

#include <gtest/gtest.h>

#include "exporter/csv.h"

using namespace sealbook;
using Cells = std::vector<std::string>;

TEST(CsvReader, EndingsQuotesAndEmptyLines) {
  // CRLF, a lone CR and a lone LF each end a row, and the empty lines in between yield no row. The
  // line break inside quotes stays in its cell, and a comma right before a line end adds one empty
  // cell, as in "last,".
  csv::Reader reader("a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\r\n\n\"two\nlines\",\rlast,\n");
  std::vector<Cells> rows;
  while (auto row = reader.next()) {
    ASSERT_FALSE(row->error);
    rows.push_back(row->cells);
  }
  EXPECT_EQ(rows, (std::vector<Cells>{{"a", "b"}, {"x,1", "say \"hi\""}, {"two\nlines", ""}, {"last", ""}}));
}

TEST(CsvReader, QuoteInsideAnUnquotedFieldIsACharacter) {
  // A stray quote used to open a quoted section and swallow every later row into one cell.
  csv::Reader reader("id,name,size\n1,O\"Brien,12\"\n2,\"Smith, J\",\"a\"\"b\"\n3,\"\",x\n");
  // The quotes in O"Brien and 12" come after the first character of their field, so they are kept
  // as text. "Smith, J" starts with one, so its comma does not split the cell.
  std::vector<Cells> rows;
  while (auto row = reader.next()) rows.push_back(row->cells);
  EXPECT_EQ(rows, (std::vector<Cells>{{"id", "name", "size"},
                                      {"1", "O\"Brien", "12\""},
                                      {"2", "Smith, J", "a\"b"},
                                      {"3", "", "x"}}));
}

TEST(CsvReader, InvalidUtf8SpoilsOnlyItsRow) {
  csv::Reader reader("h\nok\nbad\xFF\nfine\n");
  // The header counts as a row here, so the bad byte in the third line sets the third flag.
  std::vector<bool> errors;
  while (auto row = reader.next()) errors.push_back(row->error.has_value());
  EXPECT_EQ(errors, (std::vector<bool>{false, false, true, false}));
}

TEST(PortaCountCsv, CleansHeaders) {
  EXPECT_EQ(clean_csv_header("\xEF\xBB\xBFIdNumber"), "IdNumber");
  EXPECT_EQ(clean_csv_header(" LastName "), "LastName");
  // A blank that follows the byte order mark is kept, while the blanks around a header without a
  // mark are trimmed.
  EXPECT_EQ(clean_csv_header("\xEF\xBB\xBF Name"), " Name");
}

TEST(PortaCountCsv, DetectsFormat) {
  struct Case { Cells headers; std::string_view format; };
  const Cells own(kRecordDataFieldNames.begin(), kRecordDataFieldNames.end());
  // Reversing puts overall_pass first, and the next line respells it in capitals: neither order,
  // case nor an extra column may spoil the match.
  Cells own_reordered(own.rbegin(), own.rend());
  own_reordered.front() = "OVERALL_PASS";
  own_reordered.push_back("id");
  Cells own_with_portacount = own;
  own_with_portacount.push_back("TestDateTime");
  // The Sealbook columns take precedence even beside TestDateTime, but leaving out the first of
  // them loses the match. For PortaCount, TestDateTime with one of the other two columns is
  // partial, and those two without it are unknown.
  const Case cases[] = {
      {own, "Sealbook export"},
      {own_reordered, "Sealbook export"},
      {own_with_portacount, "Sealbook export"},
      {Cells(own.begin() + 1, own.end()), "Unknown CSV Format"},
      {{"portacountsn", "TESTDATETIME", "ex.1 fitfactor"}, "PortaCount"},
      {{"TestDateTime", "PortaCountSN"}, "PortaCount (partial)"},
      {{"TestDateTime", "Ex.1 FitFactor"}, "PortaCount (partial)"},
      {{"PortaCountSN", "Ex.1 FitFactor"}, "Unknown CSV Format"},
      {{}, "Unknown CSV Format"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_csv_format(c.headers), c.format);
}

TEST(PortaCountCsv, FieldLookup) {
  // LastName appears twice once case is ignored, and the first one supplies the value.
  const Cells headers = {"LastName", "Company", "lastname"};
  EXPECT_EQ(csv_field({" Doe ", "Acme", "Other"}, headers, "LASTNAME"), "Doe");
  // The row ends before the Company column, which reads as empty instead of failing.
  EXPECT_EQ(csv_field({"Doe"}, headers, "Company"), "");
  EXPECT_EQ(csv_field({"Doe", "Acme", "x", "extra"}, headers, "Missing"), "");
}

TEST(PortaCountCsv, NormalizesDateTimes) {
  struct Case { std::string_view in, date, time; };
  // Slash dates are month/day/year. Parts are padded to two digits, so an empty day becomes 00,
  // and a date with too few parts comes back unchanged. Seconds are dropped.
  const Case cases[] = {
      {"1/5/2024 14:30:00", "2024-01-05", "14:30"}, {"1/5/2024", "2024-01-05", ""},
      {"2024-01-05 14:30", "2024-01-05", "14:30"},
      // 12-hour times keep their half of the day; hours both clocks share stay as written.
      {"1/5/2024 2:05:33 PM", "2024-01-05", "14:05"}, {"1/5/2024 12:10:00 AM", "2024-01-05", "0:10"},
      {"1/5/2024 12:10 PM", "2024-01-05", "12:10"}, {"1/5/2024 09:05 am", "2024-01-05", "09:05"},
      {"1/5/2024 11:59 pm", "2024-01-05", "23:59"}, {"1/5/2024 13:05 PM", "2024-01-05", "13:05"},
      {"1/5/2024 2:05 UTC", "2024-01-05", "2:05"},
      {"1/5", "1/5", ""},  {"123/5/2024", "2024-123-05", ""},  {"1//2024", "2024-01-00", ""},
      {"12/25/2023 9", "2023-12-25", "9"}, {"", "", ""}, {"   ", "", ""},
  };
  for (const auto& c : cases) {
    auto [date, time] = normalize_csv_datetime(c.in);
    EXPECT_EQ(date, c.date) << c.in;
    EXPECT_EQ(time, c.time) << c.in;
  }
}

TEST(PortaCountCsv, NormalizesPassMarks) {
  struct Case { std::string_view in, out; };
  // A mark that means neither pass nor fail, such as "N/A", is passed through.
  const Case cases[] = {{" yes ", "PASS"}, {"Pass", "PASS"}, {"1", "PASS"}, {"true", "PASS"},
                        {"false", "FAIL"}, {"0", "FAIL"}, {"n", "FAIL"}, {"N/A", "N/A"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalize_pass_fail(c.in), c.out) << c.in;
}

TEST(PortaCountCsv, RowBecomesRecord) {
  const Cells headers = {"LastName", "Manufacturer", "Model", "Style", "CustomLabel1", "CustomValue1",
                         "CustomLabel2", "CustomValue2", "CustomLabel3", "CustomValue3", "Ex.3 Result",
                         "MaskSample3", "Pass", "TestDateTime"};
  auto r = parse_portacount_row({"Doe", "3M", "", "Half Face", "Eyewear", "Yes", "Facial Hai", "Beard",
                                 "Facial Hair", "", "pass", "60", "no", "1/5/2024 14:30"},
                                headers);
  EXPECT_EQ(r.last_name, "Doe");
  // The empty Model between the two names leaves no doubled space.
  EXPECT_EQ(r.respirator, "3M Half Face");
  EXPECT_EQ(r.glasses, "Yes");
  EXPECT_EQ(r.head_wear, "");  // a later label for the same field wins, even when empty
  EXPECT_EQ(r.head_side_to_side_pass, "PASS");
  EXPECT_EQ(r.head_side_to_side_duration, "60");
  EXPECT_EQ(r.overall_pass, "FAIL");
  EXPECT_EQ(r.test_date, "2024-01-05");
  EXPECT_EQ(r.test_time, "14:30");
  EXPECT_EQ(r.is_synced, 0);
  EXPECT_FALSE(r.id.has_value());
  EXPECT_EQ(r.n95_companion, "");

  auto seal = parse_portacount_row({"Seal", "OK", "Facial Hair", ""},
                                   {"CustomLabel1", "CustomValue1", "CustomLabel3", "CustomValue3"});
  EXPECT_EQ(seal.head_wear, "");
  auto other = parse_portacount_row({"x"}, {"Unrelated"});
  EXPECT_EQ(other.last_name, "");
}
