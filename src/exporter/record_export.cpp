/*
 * Writes records to CSV or XLSX and turns rows of the CSV form back into records.
 * kRecordDataFields and kRecordDataFieldNames are read in parallel, so one index gives both a
 * member and its column name; a change to one needs the same change in the other. Both writers
 * pull records from a RecordFeed until it yields a null pointer, and commit the ReplacingFile only
 * after all content has been written. They return nullopt on success, else the text of the first
 * failure.
 */
#include "exporter/record_export.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exporter/csv.h"
#include "util/crypto.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace sealbook {

// The cells are views into `record`, so the row must be used before the record changes or goes
// away; write_records_csv appends it to its buffer before asking for the next one.
std::vector<std::string_view> record_to_row(const FitTestRecord& record) {
  std::vector<std::string_view> row;
  row.reserve(kRecordDataFieldCount);
  for (auto member : kRecordDataFields) row.push_back(record.*member);
  return row;
}

namespace {

// The position of the first header named `column`, if any.
std::optional<size_t> column_index(const std::vector<std::string>& headers, std::string_view column) {
  for (size_t i = 0; i < headers.size(); ++i) {
    if (text::equals_ignore_ascii_case(headers[i], column)) return i;
  }
  return std::nullopt;
}

}  // namespace

// Order does not matter and extra columns are accepted, but a single missing name makes the answer
// false.
bool is_record_export_header(const std::vector<std::string>& headers) {
  for (std::string_view name : kRecordDataFieldNames) {
    if (!column_index(headers, name)) return false;
  }
  return true;
}

// Cells are found by name, so reordered columns still land in the right members. Unlike csv_field
// this copies them untrimmed, keeping the text as exported. A missing column or short row leaves
// the member at its default.
FitTestRecord record_from_export_row(const std::vector<std::string>& row,
                                     const std::vector<std::string>& headers) {
  FitTestRecord r;
  r.is_synced = 0;
  for (size_t f = 0; f < kRecordDataFieldCount; ++f) {
    const auto at = column_index(headers, kRecordDataFieldNames[f]);
    if (at && *at < row.size()) r.*kRecordDataFields[f] = row[*at];
  }
  // A sync id beside the data lets a re-imported record stay the server's record. A cell that
  // is no UUID names no server record: it would be pushed as the record's identity.
  if (const auto at = column_index(headers, "sync_id"); at && *at < row.size()) {
    r.sync_id = crypto::canonical_uuid(row[*at]);
  }
  return r;
}

std::optional<std::string> write_records_csv(RecordFeed& records, const std::string& path) {
  auto why = [](int error) { return std::string(std::strerror(error)); };
  file::ReplacingFile file(path);
  if (!file.is_open()) return "Failed to create file: " + why(file.error());

  std::string buffer;
  const std::vector<std::string_view> header(kRecordDataFieldNames.begin(), kRecordDataFieldNames.end());
  csv::append_row(buffer, header);
  if (!file.write(buffer)) return "Failed to write header: " + why(file.error());
  // Rows go out in blocks so a large export never holds its whole text twice.
  buffer.clear();
  // The feed has three outcomes: an error, whose text is returned as it is, a null pointer at the
  // end, or a record.
  for (;;) {
    auto record = records.next();
    if (!record.ok()) return record.error();
    if (*record == nullptr) break;
    csv::append_row(buffer, record_to_row(**record));
    // Tested after a whole row is appended, so a block passes 1 MiB by less than one row and no
    // row is split between writes.
    if (buffer.size() >= (1u << 20)) {
      if (!file.write(buffer)) return "Failed to write record: " + why(file.error());
      buffer.clear();
    }
  }
  // Writes the rows left below the block size; with no records the file holds just the header.
  if (!file.write(buffer)) return "Failed to write record: " + why(file.error());
  if (int error = file.commit()) return "Failed to flush: " + why(error);
  return std::nullopt;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" at `at`, which a reader would take for an escaped character.
bool looks_escaped(std::string_view s, size_t at) {
  // The length test comes first because it keeps s[at + 6] in range: the pattern, as in "_x000D_",
  // is seven bytes long.
  if (s.size() - at < 7 || s[at] != '_' || (s[at + 1] != 'x' && s[at + 1] != 'X') ||
      s[at + 6] != '_') {
    return false;
  }
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex_digit(s[i])) return false;
  }
  return true;
}

}  // namespace

// Makes text fit for a cell so that a reader gets the same characters back: a CR becomes
// "_x000D_", and a literal "_x0041_" becomes "_x005F_x0041_", which decodes to what was typed.
std::string ooxml_cell_text(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t start = pos;
    const char32_t cp = text::decode_utf8(in, pos);
    // CR is legal XML but a reader turns it into LF, so it is escaped as well.
    const bool xml_cannot_carry = (cp < 0x20 && cp != U'\t' && cp != U'\n') || cp == 0xFFFE ||
                                  cp == 0xFFFF;
    if (xml_cannot_carry) {
      // The code points escaped here are at most 0xFFFF, so the result is seven characters and the
      // terminator, exactly eight.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "_x%04X_", static_cast<unsigned>(cp));
      out += escaped;
    } else if (cp == U'_' && looks_escaped(in, start)) {
      // Replaces the underscore alone; the rest of the pattern follows unchanged in the next
      // rounds.
      out += "_x005F_";
    } else if (cp == 0xFFFD) {
      out += "\xEF\xBF\xBD";  // also for a byte that is not UTF-8
    } else {
      out.append(in.substr(start, pos - start));
    }
  }
  return out;
}

std::optional<std::string> write_records_xlsx(RecordFeed& records, const std::string& path) {
  file::ReplacingFile file(path);
  if (!file.is_open()) {
    return std::string("Failed to save Excel file: ") + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE);
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows are streamed to disk, not held in memory
  // The library writes the file by its name and not through file.write, so its content is complete
  // only after workbook_close.
  lxw_workbook* workbook = workbook_new_opt(file.path().c_str(), &options);
  if (!workbook) return std::string("Failed to save Excel file: ") + lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);

  // From here on errors are kept in `failure` and not returned, because the workbook must still
  // reach workbook_close to be freed.
  std::optional<std::string> failure;
  for (size_t col = 0; col < kRecordDataFieldCount && !failure; ++col) {
    std::string name(kRecordDataFieldNames[col]);
    lxw_error err = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(col), name.c_str(), bold);
    if (err != LXW_NO_ERROR) failure = std::string("Failed to write header: ") + lxw_strerror(err);
  }
  for (size_t row_index = 1; !failure; ++row_index) {
    auto record = records.next();
    if (!record.ok()) {
      failure = record.error();
      break;
    }
    if (*record == nullptr) break;
    // Row 0 is the header, so a sheet of 1,048,576 rows takes 1,048,575 records. The test follows
    // the end check, so a feed of exactly that many succeeds.
    if (row_index >= LXW_ROW_MAX) {
      failure = std::string("Failed to write cell: ") + lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
      break;
    }
    size_t col = 0;
    for (auto member : kRecordDataFields) {
      const std::string& value = (*record)->*member;
      // An empty value writes no cell, but col still advances, so the values after it stay under
      // their own headings.
      if (!value.empty()) {
        const std::string cell = ooxml_cell_text(value);
        lxw_error err = worksheet_write_string(sheet, static_cast<lxw_row_t>(row_index),
                                               static_cast<lxw_col_t>(col), cell.c_str(), nullptr);
        if (err != LXW_NO_ERROR) {
          failure = std::string("Failed to write cell: ") + lxw_strerror(err);
          // Leaves the field loop; the outer loop then stops on `failure`.
          break;
        }
      }
      ++col;
    }
  }
  if (!failure) worksheet_set_column(sheet, 0, kRecordDataFieldCount - 1, 15, nullptr);

  lxw_error closed = workbook_close(workbook);  // frees the workbook whatever happens
  // An earlier failure is kept over one from closing, since it is nearer the cause.
  if (!failure && closed != LXW_NO_ERROR) {
    failure = std::string("Failed to save Excel file: ") + lxw_strerror(closed);
  }
  if (!failure) {
    // Reached only with every cell written and the workbook closed; before that the file would be
    // committed incomplete.
    if (int error = file.commit()) failure = std::string("Failed to save Excel file: ") + std::strerror(error);
  }
  return failure;
}

}  // namespace sealbook
