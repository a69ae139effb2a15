// One report file read for import: opened once, looked up by its bytes, extracted and parsed.
// The report import of picked files and the folder watcher both read files this way and word
// the outcome each in their own texts. Any thread; the store and the engines lock themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "database/record.h"
#include "database/known_files.h"
#include "extractor/pdf_reader/pdf_reader.h"

namespace sealbook {

// What reading one file came to.
//   NotRegular   a FIFO, socket or device: not opened (`failure` is file::not_regular_text)
//   Known        its bytes were stored before and their record is live (`known`)
//   Refused      its bytes were read whole before and refused (`failure`, as it was then)
//   Failed       the extraction or the parse refused it now (`failure`; remembered when the
//                reading was whole and the same bytes always meet it)
//   Parsed       `record` of the first of `report_count` reports, and the content's SHA-256 to
//                store with it when the file still holds the bytes hashed
struct ReportFileReading {
  enum class Kind { NotRegular, Known, Refused, Failed, Parsed };
  Kind kind = Kind::Failed;
  std::string failure;
  bool in_extraction = false;  // `failure` is the extraction's (else the parse's)
  std::optional<KnownFile> known;
  FitTestRecord record;
  size_t report_count = 1;
  std::optional<std::string> content_sha256;
};

// `pages` hears how far the file's OCR is, when the chain gets that far.
ReportFileReading read_report_file(const std::string& path, const pdf_reader::OcrProgress& pages);

}  // namespace sealbook
