// The one-page PDF fit-test report of a record: A4, 20 mm margins, Liberation Sans faces
// compiled into the program and embedded (subset) into each file. Any thread; keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/record.h"
#include "exporter/record_feed.h"

namespace sealbook {

// Writes the report to `path`, creating or replacing the file; the file is written beside it
// and renamed over it when complete, so a failure leaves what was at `path` as it was.
// nullopt on success, else "Failed to load … font: …" or "Failed to save PDF: …".
std::optional<std::string> write_report_pdf(const FitTestRecord& record, const std::string& path);

// Each character that is not a Unicode letter or digit, or "-", becomes "_".
std::string sanitize_file_component(std::string_view text);

}  // namespace sealbook

namespace sealbook {

// Writes one report per record into `directory`, named "<last>_<first>_<test date>.pdf" from
// the sanitised fields. A name already written by this batch gets "_2", "_3", … before ".pdf",
// so no report of the batch replaces another. The count of files written, or the first
// failure's text ("Directory does not exist: …", or that of write_report_pdf).
struct BatchExport {
  uint64_t written = 0;
  std::optional<std::string> error;
};
BatchExport write_report_pdfs(RecordFeed& records, const std::string& directory);

}  // namespace sealbook
