/*
 * Checks both export formats and the way back. Records are written as CSV or XLSX to a per-process
 * temporary folder, then the result is read again: CSV as raw bytes, XLSX by unpacking its XML
 * with unzip. The writers return an empty optional on success and a message on failure, which is
 * why success is tested with ASSERT_FALSE. For texts that XML cannot hold, parse_sheet and
 * unescape_ooxml play the part of a spreadsheet program, so the comparison is with what a user
 * would see.
 */
#include "exporter/record_export.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/command_output.h"
#include "fixtures/vector_feed.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

// The tests of one process share this folder and nothing empties it between them, so each test
// must use file names of its own.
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

using fixtures::command_output;

// The first record has a comma, quotes and a line break, which need CSV quoting, and an
// apostrophe, which does not. The second has a single non-ASCII field, so its other cells show how
// empty values are written.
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

// The import reads a row of the export by column name, each cell exactly as written.
TEST(RecordExport, ExportRowsReadBackByColumnName) {
  std::vector<std::string> headers(kRecordDataFieldNames.rbegin(), kRecordDataFieldNames.rend());
  headers.insert(headers.begin(), "ID");  // an extra column is passed over
  headers.back() = "ID_NUMBER";           // names match ignoring ASCII case
  std::vector<std::string> row(headers.size());
  // Each cell holds its own index, so a value tells which column it came from, and the outer
  // blanks would reveal any trimming.
  for (size_t i = 0; i < row.size(); ++i) row[i] = " cell " + std::to_string(i) + " ";

  const FitTestRecord r = record_from_export_row(row, headers);
  // With "ID" in front, the 48 reversed names take indexes 1 to 48: overall_pass, the last field,
  // is at 1 and id_number, the first, at 48.
  EXPECT_EQ(r.id_number, " cell 48 ");
  EXPECT_EQ(r.last_name, " cell 47 ");
  EXPECT_EQ(r.overall_pass, " cell 1 ");
  EXPECT_EQ(r.is_synced, 0);
  EXPECT_FALSE(r.id || r.created_at || r.sync_id || r.updated_at || r.deleted_at);

  row.resize(3);  // a short row leaves the columns it lacks empty
  const FitTestRecord short_row = record_from_export_row(row, headers);
  EXPECT_EQ(short_row.overall_pass, " cell 1 ");
  EXPECT_EQ(short_row.overall_fit_factor, " cell 2 ");
  EXPECT_EQ(short_row.id_number, "");
}

TEST(RecordExport, CsvQuotesOnlyWhereNeeded) {
  auto path = temp_dir() / "out.csv";
  ASSERT_FALSE(write_records_csv(sample_records(), path.string()));
  std::string header;
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) header += (i ? "," : "") + std::string(kRecordDataFieldNames[i]);
  // The note is column 8 counted from 0, so 38 commas lead to column 46, overall_fit_factor, and
  // the final PASS is column 47. In the next row, 45 commas after column 2 also end at column 47.
  std::string row_a = "1001,O'Brien,,\"Smith, Jones\",,,,,\"said \"\"ok\"\"\nthen left\"" + std::string(38, ',') + "200,PASS";
  std::string row_b = ",,Zoë" + std::string(45, ',');
  EXPECT_EQ(read_file(path), header + "\n" + row_a + "\n" + row_b + "\n");
}

TEST(RecordExport, EmptyListWritesHeaderAlone) {
  auto path = temp_dir() / "empty.csv";
  ASSERT_FALSE(write_records_csv({}, path.string()));
  const std::string text = read_file(path);
  // None of the column names contains a line break, so one newline means one line.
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
  // A failed export must not create the missing folder either.
  EXPECT_FALSE(fs::exists(temp_dir() / "missing"));
}

TEST(RecordExport, XlsxHasTextCellsBoldHeaderAndNoEmptyCells) {
  auto path = temp_dir() / "out.xlsx";
  ASSERT_FALSE(write_records_xlsx(sample_records(), path.string()));
  const std::string sheet =
      command_output("unzip -p '" + path.string() + "' xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.empty());
  // A single col element covers all 48 columns, so they share one width.
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"48\" width=\"15.7109375\""), std::string::npos) << sheet.substr(0, 600);
  // Header cell A1 carries the bold style; data cells carry none.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\""), std::string::npos);
  // The fit factor 200 is text, not a number.
  EXPECT_EQ(sheet.find("<v>200</v>"), std::string::npos);
  // The text is stored in the sheet itself, not in a separate table of shared strings; parse_sheet
  // relies on that too.
  EXPECT_NE(sheet.find("200"), std::string::npos);
  // Row 3 holds only first_name (column C).
  auto row3 = sheet.substr(sheet.find("<row r=\"3\""));
  // Cutting at the end of the row keeps later markup out of the two checks below.
  row3 = row3.substr(0, row3.find("</row>"));
  EXPECT_NE(row3.find("r=\"C3\""), std::string::npos);
  EXPECT_EQ(row3.find("r=\"A3\""), std::string::npos);
  const std::string styles = command_output("unzip -p '" + path.string() + "' xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(command_output("unzip -l '" + path.string() + "'").find("xl/worksheets/sheet1.xml"),
            std::string::npos);
  const std::string workbook = command_output("unzip -p '" + path.string() + "' xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Sheet1\""), std::string::npos);
}

TEST(RecordExport, TooLongValueFailsAndLeavesNoFile) {
  auto path = temp_dir() / "long.xlsx";
  FitTestRecord r;
  // Excel allows 32,767 characters in a cell, so 40,000 makes the cell write fail.
  r.note.assign(40000, 'x');
  auto failure = write_records_xlsx({r}, path.string());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("Failed to write cell: ", 0), 0u);
  EXPECT_FALSE(fs::exists(path));
  // A partly written temporary file would be left in this folder, so it is searched for the .tmp
  // extension.
  for (auto& entry : fs::directory_iterator(temp_dir())) EXPECT_EQ(entry.path().extension() == ".tmp", false);
}

namespace {

// The text of every cell of a worksheet, by "row,column" (0-based), read with an XML parser;
// `well_formed` is false (and `error` says why) when the parser refuses the document.
struct SheetCells {
  bool well_formed = false;
  std::string error;
  std::map<std::pair<int, int>, std::string> cells;
};

// Expat calls plain C functions, so the handlers are lambdas without captures and reach the shared
// State through the user data pointer. The start handler notes the position of the current cell,
// and text seen inside a "t" element is then added to that cell. A cell whose text is empty gets
// no entry in the map.
SheetCells parse_sheet(const std::string& xml) {
  struct State {
    SheetCells out;
    std::pair<int, int> cell{-1, -1};
    bool in_text = false;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        if (std::string_view(name) == "c") {
          // Expat passes attributes as a null-terminated array in which names and values
          // alternate, hence the step of two.
          for (int i = 0; attributes[i]; i += 2) {
            if (std::string_view(attributes[i]) != "r") continue;
            std::string ref = attributes[i + 1];
            size_t digits = ref.find_first_of("0123456789");
            int col = 0;
            // Column letters are digits in base 26 running from 1 to 26: "I" gives 9 and "AA"
            // gives 1 * 26 + 1 = 27. Subtracting 1 afterwards makes them 8 and 26.
            for (size_t k = 0; k < digits; ++k) col = col * 26 + (ref[k] - 'A' + 1);
            s->cell = {std::stoi(ref.substr(digits)) - 1, col - 1};
          }
        }
        if (std::string_view(name) == "t") s->in_text = true;
      },
      [](void* data, const XML_Char* name) {
        if (std::string_view(name) == "t") static_cast<State*>(data)->in_text = false;
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto* s = static_cast<State*>(data);
    // Expat may deliver one text in several pieces, for example around line breaks, so each piece
    // is appended.
    if (s->in_text) s->out.cells[s->cell].append(text, static_cast<size_t>(length));
  });
  state.out.well_formed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  // The error code belongs to the parser and has to be read before the parser is freed.
  if (!state.out.well_formed) state.out.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return state.out;
}

// A spreadsheet program's reading of a cell text: "_xHHHH_" is the character HHHH.
std::string unescape_ooxml(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    // An escape takes seven characters: "_x", four hex digits and "_". The length test comes first
    // so that in[i + 6] stays inside the string.
    if (in.size() - i >= 7 && in.compare(i, 2, "_x") == 0 && in[i + 6] == '_' &&
        std::all_of(in.begin() + i + 2, in.begin() + i + 6, [](char c) { return std::isxdigit(c); })) {
      const unsigned cp = std::stoul(in.substr(i + 2, 4), nullptr, 16);
      // The code point is written as one, two or three UTF-8 bytes, which is enough for four hex
      // digits: FFFE becomes EF BF BE.
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      // The scan goes on after the closing underscore and never rereads its own output. So
      // "_x005F_x0041_" turns into "_" followed by the plain text "x0041_", and not into "A".
      i += 7;
    } else {
      out += in[i++];
    }
  }
  return out;
}

}  // namespace

TEST(RecordExport, XlsxCellsCarryTextsXmlCannotHoldAndReadBackUnchanged) {
  using namespace std::string_literals;
  // The first literal is split because the "a" of "after" would otherwise be read as another hex
  // digit of \xBE. The s suffix keeps the text after the zero character, where a plain C string
  // would end.
  const std::string texts[] = {
      "before\xEF\xBF\xBE" "after",         // U+FFFE
      "\xEF\xBF\xBF",                       // U+FFFF alone
      "cut\0here"s,                         // U+0000 inside the text
      "bell\x07 and escape\x1B",            // control characters
      "_x0041_",                            // looks like an escape: must stay literal
      "_x005F_x0041_ and _X00e9_",          // already guarded, and the other letter cases
      "tab\there\nline feed\r\ncarriage",   // what XML keeps, and the CR it would not
      "Zoë 漢字 _x12_ _xZZZZ_",             // ordinary text, short and false escapes
  };
  std::vector<FitTestRecord> records;
  for (const auto& text : texts) {
    FitTestRecord r;
    r.note = text;
    r.company = "Acme";
    records.push_back(r);
  }
  auto path = temp_dir() / "hostile.xlsx";
  ASSERT_FALSE(write_records_xlsx(records, path.string()));
  const SheetCells sheet =
      parse_sheet(command_output("unzip -p '" + path.string() + "' xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(sheet.well_formed) << sheet.error;

  // parse_sheet counts from 0 and row 0 is the header, so the record at index i is in row i + 1.
  // The assertion below guards the hard-coded column.
  const int note_column = 8;
  // A fixed neighbour in every row shows that an odd note does not disturb the other cells.
  ASSERT_EQ(kRecordDataFieldNames[note_column], "note");
  for (size_t i = 0; i < std::size(texts); ++i) {
    const auto cell = sheet.cells.find({static_cast<int>(i) + 1, note_column});
    ASSERT_NE(cell, sheet.cells.end()) << "row " << i + 1;
    EXPECT_EQ(unescape_ooxml(cell->second), texts[i]) << "row " << i + 1;
    EXPECT_EQ(sheet.cells.at({static_cast<int>(i) + 1, 3}), "Acme");
  }
}
