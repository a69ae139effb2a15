// Page OCR: every page rendered by PDFium at 300 dpi and recognised by Tesseract with the
// English LSTM model carried in the executable. The engine is built once per process, on
// first use, in a cell that keeps a build failure for good. Each page is rendered under the
// PDFium lock and recognised outside it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extractor/pdf_reader/engine_steps.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "extractor/pdf_reader/pdfium_document.h"

namespace sealbook::pdf_reader {

class OcrEngine;

// Filled once, by the first caller (others wait), with the engine or the failure text that
// prevented building it; never emptied and never retried.
class OcrEngineCell {
 public:
  // `model` must outlive the cell: Tesseract reads it in place. With `end_at_exit` the built
  // engine is shut down by an exit handler (the process cell, which is never destroyed).
  OcrEngineCell(const unsigned char* model, size_t model_size, bool end_at_exit = false);
  ~OcrEngineCell();
  OcrEngineCell(const OcrEngineCell&) = delete;
  OcrEngineCell& operator=(const OcrEngineCell&) = delete;

  // The engine, or the set-up failure text. The first call writes the two set-up lines.
  std::variant<OcrEngine*, std::string> get();

 private:
  static void end_process_engine();

  const unsigned char* model_;
  size_t model_size_;
  bool end_at_exit_;
  std::once_flag once_;
  std::unique_ptr<OcrEngine> engine_;
  std::string failure_;
};

// The process's cell over the embedded model.
OcrEngineCell& ocr_engine_cell();

// One recognised word and where it stands across its line, in pixels. `has_ink`: one of its
// characters has ink of its own on the page.
struct OcrWord {
  std::string text;
  int left = 0;
  int right = 0;
  bool has_ink = true;
};

// One recognised character of a word and where it stands across its line, in pixels.
// `has_ink`: the binarised page holds ink in its box outside the boxes of the word's letters
// (measured for marks only; the recognizer can read a mark where there is no ink).
struct OcrSymbol {
  std::string text;
  int left = 0;
  int right = 0;
  bool has_ink = true;
};

// The word of `symbols`, its box spanning theirs, without the marks at either end that have no
// ink of their own: `has_ink` false, or a box within the box of the letter beside them (MASK.
// or ~=PROTOCOL beside a cell gap, SITE 1. with a dot beside the narrow digit). A word of marks
// alone stays whole.
OcrWord word_of_symbols(const std::vector<OcrSymbol>& symbols);

// One recognised text line, words left to right. `opens_paragraph`: the engine starts a new
// paragraph (block) here; the text then has an empty line before it.
struct OcrLine {
  std::vector<OcrWord> words;
  bool opens_paragraph = false;
};

// The page text of the recognised lines, laid out as a text layer gives a table: words of one
// cell apart by one blank, cells apart by two wherever the gap is wider than kCellGapChars
// average character widths of the line. A word of punctuation alone (a speck: ".", "~=", "|")
// is left out when it has no ink, when it starts or ends the line, when the gap on either of
// its sides is wider than kMarkSpaceChars, or when the blank on both its sides, with
// kSpeckChars more, would be a cell gap (dust in a cell gap leaves all of it blank but its own
// width); and so is a line left empty. A mark a blank or so from the words on both sides
// (SMITH & SONS, EFFICIENCY < 99%: 0.2 to 1.4 widths a side, 0.9 to 1.7 both together in the
// scans' word boxes) stays. Every line ends with a line feed.
inline constexpr double kCellGapChars = 2.0;
inline constexpr double kMarkSpaceChars = 1.5;  // a word space, with the slack of a mark's box
inline constexpr double kSpeckChars = 0.25;     // a full stop's width, at most
std::string lay_out_ocr_lines(const std::vector<OcrLine>& lines);

// The embedded English model (tessdata's eng.traineddata, LSTM network included).
const unsigned char* embedded_ocr_model();
size_t embedded_ocr_model_size();

// Recognised text of one RGB image (rows of width x 3 bytes, top row first), or a failure
// text ("Failed to create OCR image source: ...", "OCR recognition failed: ...").
Outcome<std::string> recognise_rgb(OcrEngine& engine, const unsigned char* rgb, int width,
                                   int height);

// One page of `doc` rendered at 300 dpi (fewer pixels for a huge page: kMaxPagePixels) and
// recognised: its text as recognised (not repaired), NoPage when PDFium cannot load page
// `index`, or the failure text. Writes "OCR: Processing page k/N" once the page is loaded.
StepAnswer ocr_page(const PdfiumDocument& doc, OcrEngine& engine, int index);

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
