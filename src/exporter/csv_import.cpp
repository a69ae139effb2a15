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

CsvImportResult import_csv_rows(OpenedCsv& csv, CsvRowSink& sink) {
  CsvImportResult result;
  auto fail = [&](std::string text) {
    ++result.errors;
    if (result.error_details.size() < 10) result.error_details.push_back(std::move(text));
  };
  uint64_t index = 0;
  while (auto row = csv.reader.next()) {
    const std::string label = std::to_string(index + 2);  // the header is row 1
    ++index;
    ++result.total_rows;
    if (row->error) {
      fail("Row " + label + ": CSV read error - " + *row->error);
      continue;
    }
    FitTestRecord record = parse_portacount_row(row->cells, csv.headers);
    auto duplicate = sink.check_duplicate(record);
    if (!duplicate.ok()) {
      fail("Row " + label + ": Duplicate check failed - " + duplicate.error().message());
      continue;
    }
    if (*duplicate) {
      ++result.duplicates;
      continue;
    }
    auto inserted = sink.insert_record(record);
    if (!inserted.ok()) {
      fail("Row " + label + ": " + inserted.error().message());
      continue;
    }
    ++result.imported;
  }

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
