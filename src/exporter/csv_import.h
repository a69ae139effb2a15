// The CSV preview and import, of PortaCount exports and of the program's own CSV export
// (record_export.h). The preview reads a file and reports what it holds;
// the import stores every row that is not a duplicate, counting what happened per row.
// The import talks to the store only through CsvRowSink, so its rules are testable alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_error.h"
#include "app/command.h"
#include "database/record.h"
#include "exporter/csv.h"

namespace sealbook {

struct CsvPreviewRecord {
  uint64_t row_number = 0;
  std::string name;
  std::string company;
  std::string test_date;
  std::string respirator;
  std::string overall_pass;
};

struct CsvPreview {
  bool success = true;
  std::string message;
  std::string format;
  uint64_t total_rows = 0;
  std::vector<std::string> headers;
  std::vector<CsvPreviewRecord> preview_records;

  Json to_json() const;
};

struct CsvImportResult {
  bool success = true;
  std::string message;
  uint64_t total_rows = 0;
  uint64_t imported = 0;
  uint64_t duplicates = 0;
  uint64_t errors = 0;
  std::vector<std::string> error_details;

  Json to_json() const;
};

// An opened CSV file: its cleaned header list and a reader positioned at the first data row.
struct OpenedCsv {
  std::vector<std::string> headers;
  csv::Reader reader;
};

// Opens `path` for either command; the failure text is "File not found: …",
// "Failed to open CSV: …" or "Failed to read headers: …".
std::variant<OpenedCsv, std::string> open_portacount_csv(const std::string& path);
// The same for a file's text already in memory: only "Failed to read headers: …" can fail.
std::variant<OpenedCsv, std::string> read_portacount_csv(std::string text);

CsvPreview preview_csv_rows(OpenedCsv& csv);

// The store as the import sees it, called with the store lock held by the caller.
//
// A sink may group rows into batches (one transaction each) for speed: begin_batch opens one
// (false: this row goes alone, committed by itself; an error: the batch failed before its first
// row), batch_is_full says when to commit it, commit_batch commits, rollback_batch undoes it.
// The default sink has no batches.
class CsvRowSink {
 public:
  virtual ~CsvRowSink() = default;
  virtual Result<bool> check_duplicate(const FitTestRecord& record) = 0;
  virtual Result<int64_t> insert_record(const FitTestRecord& record) = 0;

  virtual Result<bool> begin_batch() { return false; }
  virtual bool batch_is_full(size_t rows_in_batch) { return rows_in_batch > 0; }
  virtual Result<void> commit_batch() { return ok_result(); }
  virtual void rollback_batch() {}
};

// Reads every data row and stores it through `sink`, counting each row once, so that imported
// is what is stored and imported + duplicates + errors is total_rows.
//
// (1) A file of the unknown format is not stored at all: success false, "Unknown CSV format: no
//     records were imported", every row counted as an error (without detail lines).
// (2) In a batch the counts of its rows stand only once it is committed; when any statement of
//     a batch fails, or its begin or commit does, the batch is rolled back and its rows are
//     done again one by one, each committed by itself.
// (3) A failure of a store that takes no writes (locked or busy, full, read-only, an I/O error,
//     too big) is a write block. When a batch or a row alone fails on one and the next row to
//     reach the store alone fails on the same, the import stops writing: every row not yet
//     stored is an error, under one detail line "Rows {first}–{last}: not imported: {error}"
//     ("Row {n}: …" for one row) after the row texts, even when they fill the ten. A row
//     stored in between, or refused for its own data (a constraint, bad text), clears the
//     block; such a row fails alone and the import goes on.
// (4) A sync id names one record: a row whose sync id an earlier row of the file carried is
//     imported without one (and so is a row whose id a stored row holds: the store's rule).
CsvImportResult import_csv_rows(OpenedCsv& csv, CsvRowSink& sink);

}  // namespace sealbook
