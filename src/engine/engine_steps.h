// The single steps of the third-party engines (poppler, MuPDF, PDFium, Tesseract): one text
// pass, one OCR page, one page view. Each step is what the engine process (engine_process.h)
// runs for one request, and what this process runs itself when steps are not isolated. A step
// answers the final text of its failure; it never writes a line itself beyond the OCR engine's
// set-up lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/pdfium_loader.h"
#include "engine/step_answer.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

enum class StepKind : uint8_t {
  Poppler = 1,
  Mupdf,
  PdfiumTextLayer,
  PdfiumObjects,
  PdfiumChars,
  OcrPage,
  OcrEngine,  // builds the OCR engine, or answers why it cannot be built
  PageCount,
  PageSize,
  RenderPage,
  Release,  // drops the document kept open for `document`
};

struct StepRequest {
  explicit StepRequest(StepKind k = StepKind::Poppler) : kind(k) {}

  StepKind kind;
  std::string name;       // Mupdf: the name whose ending picks the handler
  PdfiumSearch search;    // PDFium steps: where the library is sought
  uint64_t document = 0;  // PDFium chain steps: steps of one key share one open document
  uint32_t page = 0;     // OcrPage: index from 0; PageSize, RenderPage: number from 1 (0 acts as 1)
  float scale = 0;       // RenderPage: pixels per point
  uint64_t time_ms = 0;  // the step's time bound, which the engine process keeps itself too
};

// Runs the step here, on `input` (a regular file). PDFium chain steps keep their document open
// for the next step of the same key on this thread, until a Release or another key; a view
// opens and closes its own.
StepAnswer run_step_here(const StepRequest& request, const file::InputFile& input);

// The wire form of requests and answers, for the engine process.
std::string encode_request(const StepRequest& request);
std::optional<StepRequest> decode_request(const std::string& bytes);
std::string encode_answer(const StepAnswer& answer);
std::optional<StepAnswer> decode_answer(const std::string& bytes);

}  // namespace sealbook::pdf_reader
