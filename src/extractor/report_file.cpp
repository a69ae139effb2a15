#include "extractor/report_file.h"

#include <utility>

#include "extractor/parser/parser.h"
#include "util/file.h"

namespace sealbook {

ReportFileReading read_report_file(const std::string& path, const pdf_reader::OcrProgress& pages) {
  ReportFileReading out;
  // Opened once, without blocking: a FIFO's open would wait for a writer for good. The engines
  // read what was opened, so a file swapped in after the look is never read.
  const file::InputFile input = file::InputFile::open(path);
  if (input.kind() == file::InputFile::Kind::Special) {
    out.kind = ReportFileReading::Kind::NotRegular;
    out.failure = file::not_regular_text(path);
    out.in_extraction = true;
    return out;
  }
  // Bytes read before answer as what they were then, as long as their record stands, or as
  // the refusal they met.
  const FileContent content = db_look_up_file_content(input, pdf_reader::engine_version());
  if (content.known) {
    out.kind = ReportFileReading::Kind::Known;
    out.known = content.known;
    return out;
  }
  if (content.refusal) {
    out.kind = ReportFileReading::Kind::Refused;
    out.failure = content.refusal->message();
    out.in_extraction = content.refusal->kind() == ErrorKind::PdfExtraction;
    return out;
  }
  WholeReading reading(pages);
  pdf_reader::ChainNotes notes;
  auto text = pdf_reader::extract_pdf_text(path, input, reading.listener(), &notes);
  const bool whole = reading.whole(notes.cut_short);
  if (!text.ok()) {
    db_remember_refusal(input, content, text.error(), whole);
    out.failure = text.error().message();
    out.in_extraction = true;
    return out;
  }
  const ReportSpan reports = first_report(*text);
  auto record = parse_first_report(reports);
  if (!record.ok()) {
    db_remember_refusal(input, content, record.error(), whole);
    out.failure = record.error().message();
    return out;
  }
  out.kind = ReportFileReading::Kind::Parsed;
  out.record = std::move(record).value();
  out.report_count = reports.report_count;
  out.content_sha256 = sha256_if_unchanged(input, content);
  return out;
}

}  // namespace sealbook
