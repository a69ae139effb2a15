#include "exporter/csv_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "exporter/portacount_csv.h"
#include "util/file.h"

namespace sealbook {

Json CsvPreview::to_json() const {
  Json records = Json::array();
  for (const auto& r : preview_records) {
    Json j;
    j["row_number"] = r.row_number;
    j["name"] = r.name;
    j["company"] = r.company;
    j["test_date"] = r.test_date;
    j["respirator"] = r.respirator;
    j["overall_pass"] = r.overall_pass;
    records.push_back(std::move(j));
  }
  Json j;
  j["success"] = success;
  j["message"] = message;
  j["format"] = format;
  j["total_rows"] = total_rows;
  j["preview_records"] = std::move(records);
  j["headers"] = headers;
  return j;
}

Json CsvImportResult::to_json() const {
  Json j;
  j["success"] = success;
  j["message"] = message;
  j["total_rows"] = total_rows;
  j["imported"] = imported;
  j["duplicates"] = duplicates;
  j["errors"] = errors;
  j["error_details"] = error_details;
  return j;
}

std::variant<OpenedCsv, std::string> open_portacount_csv(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "File not found: " + path;

  if (S_ISDIR(info.st_mode)) return "Failed to open CSV: " + std::string(std::strerror(EISDIR));
  // A FIFO would block the read and a device never ends.
  if (auto refused = file::special_file_error(path)) return *refused;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "Failed to open CSV: " + std::string(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return "Failed to open CSV: " + std::string(std::strerror(errno));

  return read_portacount_csv(std::move(content).str());
}

std::variant<OpenedCsv, std::string> read_portacount_csv(std::string text) {
  OpenedCsv csv{{}, csv::Reader(std::move(text))};
  if (auto header = csv.reader.next()) {
    if (header->error) return "Failed to read headers: " + *header->error;
    csv.headers.reserve(header->cells.size());
    for (const auto& cell : header->cells) csv.headers.push_back(clean_csv_header(cell));
  }
  return csv;
}

CsvPreview preview_csv_rows(OpenedCsv& csv) {
  CsvPreview preview;
  preview.format = std::string(detect_csv_format(csv.headers));
  preview.headers = csv.headers;
  uint64_t index = 0;
  while (auto row = csv.reader.next()) {
    if (index < 5 && !row->error) {
      auto field = [&](std::string_view column) { return csv_field(row->cells, csv.headers, column); };
      CsvPreviewRecord r;
      r.row_number = index + 1;
      r.name = field("LastName") + ", " + field("FirstName");
      r.company = field("Company");
      r.test_date = normalize_csv_datetime(field("TestDateTime")).first;
      r.respirator = field("Manufacturer") + " " + field("Model");
      r.overall_pass = normalize_pass_fail(field("Pass"));
      preview.preview_records.push_back(std::move(r));
    }
    ++index;
  }
  preview.total_rows = index;
  preview.message = "Found " + std::to_string(preview.total_rows) + " records in " + preview.format + " format";
  return preview;
}

namespace {

// One data row on its way into the store.
struct PendingRow {
  std::string label;                      // "Row N" counts the header as row 1
  std::optional<std::string> read_error;  // the reader's text: the row never reaches the store
  FitTestRecord record;
};

// What became of a row: counted as imported, duplicate or error (with its text).
struct RowOutcome {
  enum class Kind { Imported, Duplicate, Error } kind = Kind::Error;
  std::string error_text;
  bool store_failed = false;  // a statement failed: a batch holding it must be undone
};

RowOutcome store_row(const PendingRow& row, CsvRowSink& sink) {
  using Kind = RowOutcome::Kind;
  if (row.read_error) return {Kind::Error, "Row " + row.label + ": CSV read error - " + *row.read_error};
  auto duplicate = sink.check_duplicate(row.record);
  if (!duplicate.ok()) {
    return {Kind::Error, "Row " + row.label + ": Duplicate check failed - " + duplicate.error().message(),
            true};
  }
  if (*duplicate) return {Kind::Duplicate, {}};
  auto inserted = sink.insert_record(row.record);
  if (!inserted.ok()) return {Kind::Error, "Row " + row.label + ": " + inserted.error().message(), true};
  return {Kind::Imported, {}};
}

}  // namespace

CsvImportResult import_csv_rows(OpenedCsv& csv, CsvRowSink& sink) {
  CsvImportResult result;
  auto count = [&](RowOutcome outcome) {
    switch (outcome.kind) {
      case RowOutcome::Kind::Imported: ++result.imported; break;
      case RowOutcome::Kind::Duplicate: ++result.duplicates; break;
      case RowOutcome::Kind::Error:
        ++result.errors;
        if (result.error_details.size() < 10) result.error_details.push_back(std::move(outcome.error_text));
        break;
    }
  };

  // The open batch: its rows and their outcomes, which count only once it is committed.
  bool in_batch = false;
  std::vector<PendingRow> batch;
  std::vector<RowOutcome> outcomes;
  auto redo_alone = [&] {
    for (const auto& row : batch) count(store_row(row, sink));
    batch.clear();
    outcomes.clear();
    in_batch = false;
  };
  auto finish_batch = [&] {
    if (sink.commit_batch().ok()) {
      for (auto& outcome : outcomes) count(std::move(outcome));
      batch.clear();
      outcomes.clear();
      in_batch = false;
    } else {
      sink.rollback_batch();
      redo_alone();
    }
  };

  uint64_t index = 0;
  while (auto row = csv.reader.next()) {
    PendingRow pending;
    pending.label = std::to_string(index + 2);  // the header is row 1
    ++index;
    ++result.total_rows;
    if (row->error) {
      pending.read_error = *row->error;
    } else {
      pending.record = parse_portacount_row(row->cells, csv.headers);
    }

    if (!in_batch) in_batch = sink.begin_batch();
    if (!in_batch) {
      count(store_row(pending, sink));
      continue;
    }
    RowOutcome outcome = store_row(pending, sink);
    batch.push_back(std::move(pending));
    if (outcome.store_failed) {
      // A failed statement may have ended the transaction by itself (disk full, I/O error):
      // whatever the batch stored is undone and its rows go in one at a time.
      sink.rollback_batch();
      redo_alone();
      continue;
    }
    outcomes.push_back(std::move(outcome));
    if (sink.batch_is_full(batch.size())) finish_batch();
  }
  if (in_batch) finish_batch();

  if (result.errors > 0) {
    result.message = "Imported " + std::to_string(result.imported) + " records, " +
                     std::to_string(result.duplicates) + " duplicates skipped, " +
                     std::to_string(result.errors) + " errors";
  } else if (result.duplicates > 0) {
    result.message = "Imported " + std::to_string(result.imported) + " records, " +
                     std::to_string(result.duplicates) + " duplicates skipped";
  } else {
    result.message = "Successfully imported " + std::to_string(result.imported) + " records";
  }
  result.success = result.errors == 0;
  return result;
}

}  // namespace sealbook
