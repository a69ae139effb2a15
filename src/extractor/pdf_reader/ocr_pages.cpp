/*
 * Turns a document's pages into one repaired text: the overloads taking a document obtain the OCR
 * engine first, then hand a per-page callback to the shared loop, which joins the answers in page
 * order.
 */
#include "extractor/pdf_reader/ocr_pages.h"

#include <variant>

#include "extractor/ocr_repair/ocr_repair.h"
#include "util/diagnostics.h"
#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {
using diagnostics::write_line;
}  // namespace

Outcome<std::string> ocr_pages(std::string_view path, uint16_t count,
                               const std::function<StepAnswer(int index)>& recognise,
                               const OcrProgress& progress) {
  write_line("OCR: Processing " + std::to_string(count) + " page(s) from " + std::string(path));
  if (progress) progress(0, count);
  std::string joined;
  for (int i = 0; i < count; ++i) {
    StepAnswer page = recognise(i);
    // Still a success: with a count of 5 and no page at index 3, three pages' text is returned and
    // progress stops at (3, 5).
    if (page.kind == StepAnswer::Kind::NoPage) break;
    if (page.kind == StepAnswer::Kind::Failure)
      return Outcome<std::string>::failure(std::move(page.text));
    // Comes before the blank check, so a page without text still advances progress.
    if (progress) progress(static_cast<uint32_t>(i + 1), count);
    if (text::trim(page.text).empty()) continue;
    // Page text from `ocr_page` already ends in a line feed, so this second one leaves an empty
    // line between pages.
    if (!joined.empty()) joined += '\n';
    joined += page.text;
  }
  return Outcome<std::string>::success(clean_ocr_text(joined));
}

Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc) {
  return ocr_pdf_pages(path, doc, ocr_engine_cell());
}

Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc,
                                   OcrEngineCell& cell, const OcrProgress& progress) {
  // A model that fails to load returns here, before progress is called or a page rendered. The
  // engine stays owned by `cell`, which must outlive the walk.
  auto got = cell.get();
  if (auto* why = std::get_if<std::string>(&got)) return Outcome<std::string>::failure(*why);
  OcrEngine& engine = *std::get<OcrEngine*>(got);
  return ocr_pages(path, doc.page_count(), [&](int index) { return ocr_page(doc, engine, index); },
                   progress);
}

}  // namespace sealbook::pdf_reader
