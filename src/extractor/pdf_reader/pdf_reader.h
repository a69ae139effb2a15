// pdf_reader turns a report PDF into text and answers the PDF editor's page views.
// The text chain tries poppler, then MuPDF, then PDFium (text layer, text objects, characters),
// then OCR of the pages rendered by PDFium, and stops at the first engine whose text passes the
// report validation; each fallback writes one line to standard error. Any thread may call any function;
// all PDFium use in the process is serialised by the loader's lock, taken per page, so a page
// view waits at most for one page of an extraction (an OCR page's render, not its
// recognition). Nothing is kept between calls but the OCR engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_error.h"
#include "engine/step_answer.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

// --- text extraction chain ---

// The document's text, exactly as the first engine whose text validates as a report built it;
// when none does, the first non-blank engine's text (its parse then names what it lacks). Else a
// PdfExtraction error: "Failed to load pdfium: ...", "Pdfium failed to load PDF: ...", the
// text of the last step refused for time or memory or by an engine of another build ("the
// file took too much memory (over 256 MiB)", ...), or, when no step was refused,
// "No text could be extracted from PDF (all extraction methods failed)".
// `path` appears in the standard-error lines exactly as given.
// The file is opened once (file::InputFile) and every engine reads what was opened, never the
// name again, so a file put in its place meanwhile (a FIFO, whose open would wait for good) is
// not read. A FIFO, socket or device is the PdfExtraction error "Not a regular file: {path}",
// with no line written.
Result<std::string> extract_pdf_text(std::string_view path);

// `listen`, told only news: after its first (k, N) it hears (j, N) with j > k only, so a chain
// that starts its pages over is never shown going back; a count of 0 is never told, nor j above
// N. The copies share what was told. Empty `listen`: an empty listener.
OcrProgress only_forward(OcrProgress listen);

// What the chain met beside its answer. `cut_short`: a step was abandoned at a time or memory
// bound, or its engine ended abnormally, so another try may answer otherwise.
struct ChainNotes {
  bool cut_short = false;
};

// The same over a file the caller opened itself; `path` only names it in the lines.
// `progress` hears each page of the OCR step, when the chain gets that far; `notes`, when
// given, is filled in.
Result<std::string> extract_pdf_text(std::string_view path, const file::InputFile& input,
                                     const OcrProgress& progress = {},
                                     ChainNotes* notes = nullptr);

// The single steps, for tests and benchmarks; each opens the file itself.
Result<std::string> extract_with_poppler(std::string_view path);
Result<std::string> extract_with_mupdf(std::string_view path);
Result<std::string> extract_with_pdfium_or_ocr(std::string_view path);

// --- page views (the PDF editor's three commands) ---

// A page's size in PDF points, crop box after rotation, unscaled.
struct PageSize {
  float width = 0;
  float height = 0;
};

// Page numbers count from 1; 0 acts as 1. Failures answer the command's message as it stands:
// "Failed to load PDFium library. Please ensure PDFium is installed.", "Failed to load PDF: ...",
// "Failed to get page N: ...", "Failed to render page: ...", "Failed to create image buffer",
// "Failed to encode PNG: ...".
Outcome<uint16_t> get_pdf_page_count(std::string_view path);
Outcome<PageSize> get_pdf_page_size(std::string_view path, uint32_t page);
// "data:image/png;base64,..." of the page rendered at `scale` pixels per point.
Outcome<std::string> render_pdf_page(std::string_view path, uint32_t page, float scale);

// --- the engines' version ---

// The version of the engine program that reads the files, as it says itself; asked again
// whenever that file changes (an update replaces it under a running program). "" when it
// cannot tell, as an engine of a build before it could not.
std::string engine_version();

// Whether the engine program at `program` refuses the MuPDF library it loads as of another
// build (engine/library_pair.h): an update cut short between the renames of the two left that
// pair. Asks it in a process of its own, every time.
bool engine_refuses_its_library(const std::string& program);

}  // namespace sealbook::pdf_reader
