// The one-page PDF fit-test report of a record: A4, 20 mm margins, Liberation Sans faces
// compiled into the program and embedded (subset) into each file. Any thread; keeps no state.
#pragma once

#include <optional>
#include <string>

#include "database/record.h"

namespace sealbook {

// Writes the report to `path`, creating or replacing the file. nullopt on success, else
// "Failed to load … font: …" or "Failed to save PDF: …".
std::optional<std::string> write_report_pdf(const FitTestRecord& record, const std::string& path);

// Each character that is not a Unicode letter or digit, or "-", becomes "_".
std::string sanitize_file_component(std::string_view text);

}  // namespace sealbook
