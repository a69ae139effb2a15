// Writing records to a CSV file or an XLSX workbook: a header row of the 48 data column names,
// then one row per record with its data fields as text. Runs on the caller's thread; each row
// is written as its record comes from the feed, so an export of the whole store holds one chunk
// of records at a time, and the store lock only while a chunk is read. The CSV import reads
// such a file back with the two readers below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/record.h"
#include "exporter/record_feed.h"

namespace sealbook {

// The record's 48 data field values in column order.
std::vector<std::string_view> record_to_row(const FitTestRecord& record);

// Whether a CSV header list (cleaned) names all 48 data columns, as the CSV export writes them;
// names match ignoring ASCII case, in any order, other columns beside them allowed.
bool is_record_export_header(const std::vector<std::string>& headers);

// The record one row of such an export holds: each data field is the cell under the first header
// of its name, exactly as written (not trimmed), empty when the row is too short. Bookkeeping
// fields absent, is_synced 0, so an imported copy is a new record; but a cell under a `sync_id`
// header, when there is one, that holds a UUID (crypto::canonical_uuid) is the record's sync
// id, lower-cased (the store keeps it if free); any other text there reads as no id.
FitTestRecord record_from_export_row(const std::vector<std::string>& row,
                                     const std::vector<std::string>& headers);

// Both return nullopt on success, else the command's failure text
// ("Failed to create file: ...", "Failed to save Excel file: ...", ...), or the feed's.
// Each file is written beside `path` and renamed over it once complete and on disk, so a
// failed export (the feed's included) leaves the file that was there as it was.
std::optional<std::string> write_records_csv(RecordFeed& records, const std::string& path);
// A text as a workbook cell holds it: the characters XML cannot carry (controls other than tab
// and line feed, U+FFFE, U+FFFF) as "_xHHHH_", and a literal "_xHHHH_" guarded as
// "_x005F_xHHHH_", so that a reader unescaping the cell gets the text back. Bytes that are not
// UTF-8 become U+FFFD.
std::string ooxml_cell_text(std::string_view text);

std::optional<std::string> write_records_xlsx(RecordFeed& records, const std::string& path);

}  // namespace sealbook
