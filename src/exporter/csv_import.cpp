#include "exporter/csv_import.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "exporter/portacount_csv.h"
#include "exporter/record_export.h"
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

namespace {

std::string open_failure(int error) {
  return "Failed to open CSV: " + std::string(std::strerror(error));
}

}  // namespace

// The file is opened once, without blocking, and read through that descriptor: a FIFO or
// device put in its place after a look at the name is never read.
std::variant<OpenedCsv, std::string> open_portacount_csv(const std::string& path) {
  if (file::has_nul(path)) return std::string(file::kNulPathText);
  const file::InputFile input = file::InputFile::open(path);
  switch (input.kind()) {
    case file::InputFile::Kind::Unopened: {
      // A name that leads nowhere is not found; one that exists and still failed to open has
      // the system's reason. The look opens nothing.
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) return "File not found: " + path;
      return open_failure(input.open_error());
    }
    case file::InputFile::Kind::Folder: return open_failure(EISDIR);
    case file::InputFile::Kind::Special: return file::not_regular_text(path);
    case file::InputFile::Kind::Regular: break;
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(input.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return open_failure(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return read_portacount_csv(std::move(content));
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
  const bool own_export = preview.format == kFormatSealbookExport;
  uint64_t index = 0;
  while (auto row = csv.reader.next()) {
    if (index < 5 && !row->error) {
      CsvPreviewRecord r;
      r.row_number = index + 1;
      if (own_export) {
        const FitTestRecord record = record_from_export_row(row->cells, csv.headers);
        r.name = record.last_name + ", " + record.first_name;
        r.company = record.company;
        r.test_date = record.test_date;
        r.respirator = record.manufacturer + " " + record.model;
        r.overall_pass = normalize_pass_fail(record.overall_pass);
      } else {
        auto field = [&](std::string_view column) { return csv_field(row->cells, csv.headers, column); };
        r.name = field("LastName") + ", " + field("FirstName");
        r.company = field("Company");
        r.test_date = normalize_csv_datetime(field("TestDateTime")).first;
        r.respirator = field("Manufacturer") + " " + field("Model");
        r.overall_pass = normalize_pass_fail(field("Pass"));
      }
      preview.preview_records.push_back(std::move(r));
    }
    ++index;
  }
  preview.total_rows = index;
  preview.message = "Found " + std::to_string(preview.total_rows) + " records in " + preview.format + " format";
  return preview;
}

namespace {

// How a data row of a format becomes a record; nullptr for a format the import cannot read.
using RowParser = FitTestRecord (*)(const std::vector<std::string>&, const std::vector<std::string>&);

RowParser row_parser_for(std::string_view format) {
  if (format == kFormatSealbookExport) return record_from_export_row;
  if (format == kFormatUnknown) return nullptr;
  return parse_portacount_row;
}

// The store failures that no row gets past: while one lasts, every write fails the same way,
// whatever the row holds. Anything else (a constraint, bad text) belongs to its row.
enum class WriteBlock { Locked, Full, ReadOnly, Io, TooBig };

std::optional<WriteBlock> write_block_of(const AppError& error) {
  const DbError* db = error.db_error();
  if (db == nullptr || db->kind != DbError::Kind::Sqlite) return std::nullopt;
  switch (db->code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return WriteBlock::Locked;
    case SQLITE_FULL: return WriteBlock::Full;
    case SQLITE_READONLY: return WriteBlock::ReadOnly;
    case SQLITE_IOERR: return WriteBlock::Io;
    case SQLITE_TOOBIG: return WriteBlock::TooBig;
    default: return std::nullopt;
  }
}

// One data row on its way into the store.
struct PendingRow {
  uint64_t label = 0;                     // counts the header as row 1
  std::optional<std::string> read_error;  // the reader's text: the row never reaches the store
  FitTestRecord record;
};

// What became of a row: counted as imported, duplicate or error (with its text).
struct RowOutcome {
  enum class Kind { Imported, Duplicate, Error } kind = Kind::Error;
  std::string error_text;
  std::optional<AppError> store_error;  // a statement failed: a batch holding it must be undone
};

RowOutcome store_row(const PendingRow& row, CsvRowSink& sink) {
  using Kind = RowOutcome::Kind;
  const std::string label = "Row " + std::to_string(row.label);
  if (row.read_error) return {Kind::Error, label + ": CSV read error - " + *row.read_error, std::nullopt};
  auto duplicate = sink.check_duplicate(row.record);
  if (!duplicate.ok()) {
    return {Kind::Error, label + ": Duplicate check failed - " + duplicate.error().message(), duplicate.error()};
  }
  if (*duplicate) return {Kind::Duplicate, {}, std::nullopt};
  auto inserted = sink.insert_record(row.record);
  if (!inserted.ok()) return {Kind::Error, label + ": " + inserted.error().message(), inserted.error()};
  return {Kind::Imported, {}, std::nullopt};
}

// Feeds rows to the sink and counts them (see import_csv_rows). Its states:
//   Writing -> Suspect [a batch, or a row alone, failed on a write block]
//   Suspect -> Writing [a row alone stored, or failed for its own data]
//   Suspect -> Stopped [a row alone failed on the same block]
// While Suspect, rows go alone and no batch is begun (a begin would wait out the lock again);
// duplicates and unreadable rows decide nothing. Once Stopped, rows are only counted.
class RowImporter {
 public:
  RowImporter(CsvRowSink& sink, CsvImportResult& result) : sink_(sink), result_(result) {}

  void take(PendingRow row) {
    if (stopped_because_ || suspect_) return store_alone(row);
    if (!in_batch_) {
      auto begun = sink_.begin_batch();
      if (!begun.ok()) {
        suspect_ = write_block_of(begun.error());
        return store_alone(row);
      }
      in_batch_ = *begun;
      if (!in_batch_) return store_alone(row);
    }
    RowOutcome outcome = store_row(row, sink_);
    batch_.push_back(std::move(row));
    // A failed statement may have ended the transaction by itself (disk full, I/O error):
    // whatever the batch stored is undone and its rows go in one at a time.
    if (outcome.store_error) return batch_failed(*outcome.store_error);
    outcomes_.push_back(std::move(outcome));
    if (sink_.batch_is_full(batch_.size())) commit_batch();
  }

  // Commits the open batch and adds the line for the rows not imported.
  void finish() {
    if (in_batch_) commit_batch();
    if (!stopped_because_ || first_skipped_ == 0) return;
    std::string rows = first_skipped_ == last_skipped_
                           ? "Row " + std::to_string(first_skipped_)
                           : "Rows " + std::to_string(first_skipped_) + "\xE2\x80\x93" +  // en dash
                                 std::to_string(last_skipped_);
    // Beyond the ten row texts: it is the one line that says why the rest is missing.
    result_.error_details.push_back(rows + ": not imported: " + *stopped_because_);
  }

 private:
  void count(RowOutcome outcome) {
    switch (outcome.kind) {
      case RowOutcome::Kind::Imported: ++result_.imported; break;
      case RowOutcome::Kind::Duplicate: ++result_.duplicates; break;
      case RowOutcome::Kind::Error:
        ++result_.errors;
        if (result_.error_details.size() < 10) result_.error_details.push_back(std::move(outcome.error_text));
        break;
    }
  }

  void store_alone(const PendingRow& row) {
    if (stopped_because_) {
      ++result_.errors;
      if (first_skipped_ == 0) first_skipped_ = row.label;
      last_skipped_ = row.label;
      return;
    }
    RowOutcome outcome = store_row(row, sink_);
    if (outcome.store_error) {
      const auto block = write_block_of(*outcome.store_error);
      if (block && block == suspect_) stopped_because_ = outcome.store_error->message();
      suspect_ = block;
    } else if (outcome.kind == RowOutcome::Kind::Imported) {
      suspect_.reset();
    }
    count(std::move(outcome));
  }

  void batch_failed(const AppError& error) {
    suspect_ = write_block_of(error);
    sink_.rollback_batch();
    in_batch_ = false;
    std::vector<PendingRow> rows = std::move(batch_);
    batch_.clear();
    outcomes_.clear();
    for (const auto& row : rows) store_alone(row);
  }

  void commit_batch() {
    auto committed = sink_.commit_batch();
    if (!committed.ok()) return batch_failed(committed.error());
    for (auto& outcome : outcomes_) count(std::move(outcome));
    batch_.clear();
    outcomes_.clear();
    in_batch_ = false;
  }

  CsvRowSink& sink_;
  CsvImportResult& result_;
  // The open batch: its rows and their outcomes, which count only once it is committed.
  bool in_batch_ = false;
  std::vector<PendingRow> batch_;
  std::vector<RowOutcome> outcomes_;
  std::optional<WriteBlock> suspect_;
  // Once stopped: the error's text, and the labels of the first and last row not imported.
  std::optional<std::string> stopped_because_;
  uint64_t first_skipped_ = 0;
  uint64_t last_skipped_ = 0;
};

}  // namespace

CsvImportResult import_csv_rows(OpenedCsv& csv, CsvRowSink& sink) {
  CsvImportResult result;
  const RowParser parse = row_parser_for(detect_csv_format(csv.headers));
  if (parse == nullptr) {
    // Read as PortaCount columns, every row would become one empty record.
    while (csv.reader.next()) ++result.total_rows;
    result.errors = result.total_rows;
    result.success = false;
    result.message = "Unknown CSV format: no records were imported";
    return result;
  }

  RowImporter importer(sink, result);
  std::unordered_set<std::string> file_sync_ids;
  while (auto row = csv.reader.next()) {
    PendingRow pending;
    pending.label = result.total_rows + 2;  // the header is row 1
    ++result.total_rows;
    if (row->error) {
      pending.read_error = *row->error;
    } else {
      pending.record = parse(row->cells, csv.headers);
      auto& sync_id = pending.record.sync_id;
      if (sync_id && !file_sync_ids.insert(*sync_id).second) sync_id.reset();
    }
    importer.take(std::move(pending));
  }
  importer.finish();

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
