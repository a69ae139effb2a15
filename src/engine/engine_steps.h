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
  std::string name;      // Mupdf: the name whose ending picks the handler
  PdfiumSearch search;   // PDFium steps: where the library is sought
  uint64_t document = 0; // PDFium chain steps: steps of one key share one open document
  uint32_t page = 0;     // OcrPage: index from 0; PageSize, RenderPage: number from 1 (0 acts as 1)
  float scale = 0;       // RenderPage: pixels per point
  uint64_t time_ms = 0;  // the step's time bound, which the engine process keeps itself too
};

struct StepAnswer {
  enum class Kind : uint8_t { Value, Failure, NoPage };
  Kind kind = Kind::Failure;
  std::string text;    // Value: the text (a PNG data URL for a render); Failure: the message
  uint32_t count = 0;  // PDFium steps: the document's page count
  float width = 0;     // PageSize
  float height = 0;
  // The step was abandoned at a time or memory bound, or its engine ended abnormally; `text`
  // says which. Another try may answer otherwise.
  bool cut_short = false;

  static StepAnswer value(std::string text) { return {Kind::Value, std::move(text)}; }
  static StepAnswer failure(std::string text) { return {Kind::Failure, std::move(text)}; }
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

// Pixels of one rendered page at the most: a larger page is rendered at a smaller scale, so
// that a page with its copies in the OCR engine stays within about 300 MiB. A US Letter or A4
// page at 300 dpi, and A3, keep their full resolution.
inline constexpr int64_t kMaxPagePixels = 20'000'000;

// The longest answer a step gives: a page image of kMaxPagePixels as a PNG data URL, whatever
// its pixels (PNG stores at worst its four bytes a pixel and a little), or a text as long.
inline constexpr uint64_t kMaxAnswerBytes =
    (uint64_t{kMaxPagePixels} * 4 + (uint64_t{1} << 20)) / 3 * 4 + (uint64_t{1} << 20);

// The (width, height) to render a page of w x h points at `factor` pixels a point: as
// scaled_pixels() gives, or scaled down in proportion when that is more than `max_pixels`.
std::pair<int32_t, int32_t> capped_page_pixels(float width, float height, float factor,
                                               int64_t max_pixels = kMaxPagePixels);

}  // namespace sealbook::pdf_reader
