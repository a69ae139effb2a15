// CSV reading and writing for the PortaCount import and the record export.
// The reader splits comma-separated records (CR, LF or CR LF ends a record outside quotes;
// completely empty lines are skipped; a double quote opens a quoted section only as a field's
// first character) and checks each record's UTF-8 on its own, so one bad row does not stop the
// file. The writer quotes only where needed and ends rows with LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::csv {

struct Row {
  std::vector<std::string> cells;
  std::optional<std::string> error;  // set when the record is not valid UTF-8; cells empty then
  size_t line = 0;                   // 1-based line where the record starts
};

// Reads records one at a time from a text held in memory.
class Reader {
 public:
  explicit Reader(std::string text) : text_(std::move(text)) {}
  // The next record, or nullopt at the end of the text.
  std::optional<Row> next();

 private:
  std::string text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// Appends one CSV row (cells joined by commas, LF at the end).
void append_row(std::string& out, const std::vector<std::string_view>& cells);
void append_field(std::string& out, std::string_view field);

}  // namespace sealbook::csv
