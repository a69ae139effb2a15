// The CSV import against the record store: holds the store's lock for the whole file and
// stores the rows in batches of one transaction each (see StoreSink in csv_store.cpp); a batch
// that fails is undone and its rows stored one by one, so the counts are what is stored, and a
// store that takes no writes at all (locked, full) ends the import after its second failed
// write (import_csv_rows): while another process holds the write lock that is the batch's
// begin and then one row alone, each waiting out the 5 s busy timeout, about 10 s in all.
#pragma once

#include <string>
#include <variant>

#include "exporter/csv_import.h"

namespace sealbook {

// "File not found: …" and the other opening texts, the store-unavailable text, or the result.
std::variant<CsvImportResult, std::string> import_csv_file(const std::string& path);
std::variant<CsvPreview, std::string> preview_csv_file(const std::string& path);

}  // namespace sealbook
