#include "exporter/csv.h"

#include "util/text.h"

namespace sealbook::csv {

std::optional<Row> Reader::next() {
  // Skip completely empty lines: they are no record.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= text_.size()) return std::nullopt;

  Row row;
  row.line = line_;
  std::string field;
  bool in_quotes = false;
  bool field_was_quoted = false;
  bool ended = false;
  while (pos_ < text_.size() && !ended) {
    char c = text_[pos_];
    if (in_quotes) {
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        in_quotes = false;
        ++pos_;
        continue;
      }
      if (c == '\n') ++line_;
      field += c;
      ++pos_;
      continue;
    }
    switch (c) {
      case '"':
        // Only a field's first character opens a quoted section; elsewhere a quote is an
        // ordinary character (O"Brien, an inch mark), so one stray quote cannot swallow the
        // rest of the file. A quoted field's text after its closing quote is kept as read.
        if (field.empty() && !field_was_quoted) {
          in_quotes = true;
          field_was_quoted = true;
        } else {
          field += c;
        }
        ++pos_;
        break;
      case ',':
        row.cells.push_back(std::move(field));
        field.clear();
        field_was_quoted = false;
        ++pos_;
        break;
      case '\r':
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        ++line_;
        ended = true;
        break;
      case '\n':
        ++pos_;
        ++line_;
        ended = true;
        break;
      default:
        field += c;
        ++pos_;
    }
  }
  row.cells.push_back(std::move(field));

  for (size_t i = 0; i < row.cells.size(); ++i) {
    if (!text::is_valid_utf8(row.cells[i])) {
      row.error = "invalid UTF-8 in record " + std::string("starting at line ") +
                  std::to_string(row.line) + ", field " + std::to_string(i + 1);
      row.cells.clear();
      break;
    }
  }
  return row;
}

void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_row(std::string& out, const std::vector<std::string_view>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    append_field(out, cells[i]);
  }
  out += '\n';
}

}  // namespace sealbook::csv
