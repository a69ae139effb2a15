// The OCR of a document's pages, walked on the program's side: each page is one step
// (engine/page_ocr.h, in an engine process or here), and their text is joined and repaired
// here (extractor/ocr_repair).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "engine/step_answer.h"

namespace sealbook::pdf_reader {

// The repaired text of `count` pages, each from `recognise`, with the first OCR line and progress:
// the walk ends at the first NoPage; a failure ends it with that text, earlier pages dropped.
Outcome<std::string> ocr_pages(std::string_view path, uint16_t count,
                               const std::function<StepAnswer(int index)>& recognise,
                               const OcrProgress& progress);

// The repaired text of every page of `doc`, or a failure text. `path` is used only in the
// standard-error lines; `progress` hears (0, N) before the first page and (k, N) after page k.
Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc);
Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc,
                                   OcrEngineCell& cell, const OcrProgress& progress = {});

}  // namespace sealbook::pdf_reader
