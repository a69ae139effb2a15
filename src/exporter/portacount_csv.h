// What the program knows of a PortaCount CSV export: header cleaning, format recognition,
// cell lookup by column name and the mapping of one data row to a FitTestRecord. Format
// recognition also knows the program's own CSV export (read by record_export.h).
// Pure functions; touches neither the store nor the disk.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/record.h"

namespace sealbook {

inline constexpr std::string_view kFormatPortaCount = "PortaCount";
inline constexpr std::string_view kFormatPortaCountPartial = "PortaCount (partial)";
inline constexpr std::string_view kFormatSealbookExport = "Sealbook export";
inline constexpr std::string_view kFormatUnknown = "Unknown CSV Format";

// Trims White_Space, then removes every leading U+FEFF (in that order).
std::string clean_csv_header(std::string_view cell);

// "Sealbook export" when the headers name all 48 data columns (is_record_export_header), else
// the PortaCount names by TestDateTime, PortaCountSN and "Ex.1 FitFactor", else unknown.
std::string_view detect_csv_format(const std::vector<std::string>& headers);

// The trimmed cell of `row` under the first header equal to `column` (ASCII case folded),
// or "" when no header matches or the row is too short.
std::string csv_field(const std::vector<std::string>& row, const std::vector<std::string>& headers,
                      std::string_view column);

// Month/day/year and hours:minutes; {date, time}. With AM or PM as the third word the hour is
// put on the 24-hour clock (2:05 PM is 14:05, 12:10 AM is 0:10).
std::pair<std::string, std::string> normalize_csv_datetime(std::string_view value);

// "PASS" / "FAIL" for the known marks, else the value as given.
std::string normalize_pass_fail(std::string_view value);

FitTestRecord parse_portacount_row(const std::vector<std::string>& row,
                                   const std::vector<std::string>& headers);

}  // namespace sealbook
