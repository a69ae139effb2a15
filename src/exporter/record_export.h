// Writing records to a CSV file or an XLSX workbook: a header row of the 48 data column names,
// then one row per record with its data fields as text. Runs on the caller's thread, without
// the store lock (the records are already a copy in memory). The CSV import reads such a file
// back with the two readers below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/record.h"

namespace sealbook {

// The record's 48 data field values in column order.
std::vector<std::string_view> record_to_row(const FitTestRecord& record);

// Whether a CSV header list (cleaned) names all 48 data columns, as the CSV export writes them;
// names match ignoring ASCII case, in any order, other columns beside them allowed.
bool is_record_export_header(const std::vector<std::string>& headers);

// The record one row of such an export holds: each data field is the cell under the first header
// of its name, exactly as written (not trimmed), empty when the row is too short. Bookkeeping
// fields absent, is_synced 0, so an imported copy is a new record.
FitTestRecord record_from_export_row(const std::vector<std::string>& row,
                                     const std::vector<std::string>& headers);

// Both return nullopt on success, else the command's failure text
// ("Failed to create file: ...", "Failed to save Excel file: ...", ...).
std::optional<std::string> write_records_csv(const std::vector<FitTestRecord>& records,
                                             const std::string& path);
// A text as a workbook cell holds it: the characters XML cannot carry (controls other than tab
// and line feed, U+FFFE, U+FFFF) as "_xHHHH_", and a literal "_xHHHH_" guarded as
// "_x005F_xHHHH_", so that a reader unescaping the cell gets the text back. Bytes that are not
// UTF-8 become U+FFFD.
std::string ooxml_cell_text(std::string_view text);

// The workbook is written to a temporary file beside `path` and renamed into place, so a
// failed export leaves no partial workbook behind.
std::optional<std::string> write_records_xlsx(const std::vector<FitTestRecord>& records,
                                              const std::string& path);

}  // namespace sealbook
