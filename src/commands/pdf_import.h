// The report import of picked PDFs: one file or a batch, each through process_single_pdf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/app_error.h"
#include "app/command.h"
#include "database/record.h"
#include "extractor/pdf_reader/pdf_reader.h"

namespace sealbook {

struct PdfImportResult {
  bool success = false;
  std::string message;
  std::optional<int64_t> record_id;
  bool is_duplicate = false;

  Json to_json() const;
};

// The duplicate test and the insert under one hold of the store lock, as a PdfImportResult;
// with the file's content (SHA-256), that is remembered with the record in the same hold.
Result<PdfImportResult> db_import_parsed_record(const FitTestRecord& record,
                                                const std::optional<std::string>& content = {});

// Extract, parse and store one file; the failure's message otherwise. A file whose bytes were
// read before, and whose record is still live, answers as a duplicate without extraction; one
// whose bytes were read whole and refused (the parser's refusal, or no text at all) answers
// that refusal again without extraction. `pages` hears how far the file's OCR is, when the
// chain gets that far.
std::variant<PdfImportResult, std::string> process_single_pdf(
    const std::string& path, const pdf_reader::OcrProgress& pages = {});

}  // namespace sealbook
