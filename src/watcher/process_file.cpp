// The watch loop's and the scan's import of one file: extract, parse, store.
#include "database/store.h"
#include "extractor/parser/parser.h"
#include "extractor/report_file.h"
#include "util/diagnostics.h"
#include "watcher/watcher.h"

namespace sealbook {

namespace {

constexpr std::string_view kExtractFailed = "Failed to extract PDF text: ";
constexpr std::string_view kParseFailed = "Failed to parse PDF data: ";

// The fields of a record or a remembered file that the duplicate text prints.
template <typename Fields>
std::string duplicate_text(const Fields& r) {
  return "Duplicate record: " + r.last_name + " " + r.first_name + " on " + r.test_date;
}

}  // namespace

// Takes the shortest way out: a known file returns before anything is stored, a refused one
// returns its failure text, and only a parsed record reaches the database. `success` and
// `is_duplicate` are never both true; both stay false on a failure.
ProcessResult process_file_with_pages(const std::string& path, const PageProgress& pages) {
  ProcessResult result;
  result.path = path;
  ReportFileReading reading = read_report_file(path, pages);
  using Kind = ReportFileReading::Kind;
  // No return here: this kind also fails the Parsed test below, so it gets the diagnostics line
  // and a failure result.
  if (reading.kind == Kind::NotRegular) diagnostics::write_line(reading.failure);
  if (reading.kind == Kind::Known) {
    result.is_duplicate = true;
    result.message = duplicate_text(*reading.known);
    return result;
  }
  if (reading.kind != Kind::Parsed) {
    result.message = std::string(reading.in_extraction ? kExtractFailed : kParseFailed) +
                     reading.failure;
    return result;
  }
  const FitTestRecord& r = reading.record;
  // The content digest is optional; without one the record is stored on its own.
  auto stored = reading.content_sha256 ? db_store_watched_record(r, *reading.content_sha256)
                                       : db_store_watched_record(r);
  if (!stored.ok()) {
    result.message = "Database error: " + stored.error().message();
    return result;
  }
  // A store that went through but gives no record id means a duplicate, not an error.
  if (stored->record_id) {
    result.success = true;
    result.record_id = stored->record_id;
    result.message = "Successfully imported: " + r.first_name + " " + r.last_name + " (" +
                     r.test_date + ")" + other_reports_note(reading.report_count);
  } else {
    result.is_duplicate = true;
    result.message = duplicate_text(r);
  }
  return result;
}

// The empty listener means that no page progress is told.
ProcessResult process_file(const std::string& path) {
  return process_file_with_pages(path, {});
}

}  // namespace sealbook
