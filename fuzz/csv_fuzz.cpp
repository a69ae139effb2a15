// The CSV reader, the PortaCount row mapping, the preview and the import's counting on any file
// text, against an in-memory store.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <variant>

#include "app/command.h"
#include "exporter/csv_import.h"
#include "fuzz_support.h"

using namespace sealbook;

namespace {

// Runs one input through the preview and the import, each on its own opened copy of the text, and
// compares their counts. The class takes the store's place for the import: a row is a duplicate
// when its id number, test date, test time and last name all match a row inserted earlier. Every
// input gets a new sink, so no keys carry over.
class MemorySink : public CsvRowSink {
 public:
  Result<bool> check_duplicate(const FitTestRecord& r) override {
    return keys_.count(std::tie(r.id_number, r.test_date, r.test_time, r.last_name)) > 0;
  }
  Result<int64_t> insert_record(const FitTestRecord& r) override {
    keys_.emplace(r.id_number, r.test_date, r.test_time, r.last_name);
    // The set's size serves as the row id: 1 after the first key, 2 after the second.
    return static_cast<int64_t>(keys_.size());
  }

 private:
  std::set<std::tuple<std::string, std::string, std::string, std::string>> keys_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  auto for_preview = read_portacount_csv(text);
  auto for_import = read_portacount_csv(text);
  // The std::get on for_import below relies on this check, as only for_preview is tested for an
  // error.
  if (for_preview.index() != for_import.index()) fuzz::property_failed("open not deterministic");
  if (auto* error = std::get_if<std::string>(&for_preview)) {
    if (error->rfind("Failed to read headers: ", 0) != 0) fuzz::property_failed("header error text");
    return 0;
  }

  CsvPreview preview = preview_csv_rows(std::get<OpenedCsv>(for_preview));
  MemorySink sink;
  CsvImportResult imported = import_csv_rows(std::get<OpenedCsv>(for_import), sink);

  if (preview.total_rows != imported.total_rows) fuzz::property_failed("row counts differ");
  // Two rows stored, one repeated and one failed must add up to a total of 2 + 1 + 1 = 4.
  if (imported.imported + imported.duplicates + imported.errors != imported.total_rows) {
    fuzz::property_failed("every row counted once");
  }
  if (imported.error_details.size() > 10) fuzz::property_failed("at most 10 error details");
  if (preview.preview_records.size() > 5) fuzz::property_failed("at most 5 preview rows");
  // The page receives both as JSON, whatever bytes the file held.
  (void)encode_json(preview.to_json());
  (void)encode_json(imported.to_json());
  return 0;
}
