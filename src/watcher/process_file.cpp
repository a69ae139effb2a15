// The watch loop's and the scan's import of one file: extract, parse, store.
#include "database/store.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "util/diagnostics.h"
#include "util/file.h"
#include "watcher/watcher.h"

namespace sealbook {

namespace {
constexpr std::string_view kExtractFailed = "Failed to extract PDF text: ";
constexpr std::string_view kParseFailed = "Failed to parse PDF data: ";
}  // namespace

ProcessResult process_file_with_pages(const std::string& path, const PageProgress& pages) {
  ProcessResult result;
  result.path = path;
  // The watch thread imports one file after another: a FIFO's open would wait for a writer
  // for good, and every later report with it. Opened once, without blocking; the engines read
  // what was opened.
  const file::InputFile input = file::InputFile::open(path);
  if (input.kind() == file::InputFile::Kind::Special) {
    const std::string refused = file::not_regular_text(path);
    diagnostics::write_line(refused);
    result.message = std::string(kExtractFailed) + refused;
    return result;
  }
  // Bytes read before answer as what they were then, as long as their record stands, or as
  // the refusal they met, in the words of the step that met it.
  const FileContent content = db_look_up_file_content(input, pdf_reader::engine_version());
  if (const auto& k = content.known) {
    result.is_duplicate = true;
    result.message = "Duplicate record: " + k->last_name + " " + k->first_name + " on " + k->test_date;
    return result;
  }
  if (const auto& refused = content.refusal) {
    result.message =
        std::string(refused->kind() == ErrorKind::PdfExtraction ? kExtractFailed : kParseFailed) +
        refused->message();
    return result;
  }
  WholeReading reading(pages);
  pdf_reader::ChainNotes notes;
  auto text = pdf_reader::extract_pdf_text(path, input, reading.listener(), &notes);
  const bool whole = reading.whole(notes.cut_short);
  if (!text.ok()) {
    db_remember_refusal(input, content, text.error(), whole);
    result.message = std::string(kExtractFailed) + text.error().message();
    return result;
  }
  const ReportSpan reports = first_report(*text);
  auto record = parse_first_report(reports);
  if (!record.ok()) {
    db_remember_refusal(input, content, record.error(), whole);
    result.message = std::string(kParseFailed) + record.error().message();
    return result;
  }
  const auto sha256 = sha256_if_unchanged(input, content);
  auto stored =
      sha256 ? db_store_watched_record(*record, *sha256) : db_store_watched_record(*record);
  if (!stored.ok()) {
    result.message = "Database error: " + stored.error().message();
    return result;
  }
  const FitTestRecord& r = *record;
  if (stored->record_id) {
    result.success = true;
    result.record_id = stored->record_id;
    result.message = "Successfully imported: " + r.first_name + " " + r.last_name + " (" +
                     r.test_date + ")" + other_reports_note(reports.report_count);
  } else {
    result.is_duplicate = true;
    result.message = "Duplicate record: " + r.last_name + " " + r.first_name + " on " + r.test_date;
  }
  return result;
}

ProcessResult process_file(const std::string& path) {
  return process_file_with_pages(path, {});
}

}  // namespace sealbook
