// The CSV import against the record store: holds the store's lock for the whole file and
// commits its rows in one transaction. A failing row does not undo the others: SQLite fails
// only that statement, and the rest of the transaction still commits.
#pragma once

#include <string>
#include <variant>

#include "exporter/csv_import.h"

namespace sealbook {

// "File not found: …" and the other opening texts, the store-unavailable text, or the result.
std::variant<CsvImportResult, std::string> import_csv_file(const std::string& path);
std::variant<CsvPreview, std::string> preview_csv_file(const std::string& path);

}  // namespace sealbook
