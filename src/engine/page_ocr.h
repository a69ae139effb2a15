// Page OCR: every page rendered by PDFium at 300 dpi and recognised by Tesseract with the
// English LSTM model carried in the executable. The engine is built once per process, on
// first use, in a cell that keeps a build failure for good. Each page is rendered under the
// PDFium lock and recognised outside it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/pdfium_document.h"
#include "engine/step_answer.h"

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

// One recognised word, or one character of a word, and where it stands on the page, in pixels.
// `has_ink`: it has ink of its own on the page (a word: one of its characters has). `top` and
// `bottom`: its letters' box down the page (equal: not known). `ink_*`: the box of the ink of a
// mark, or of a word of marks (ink_right <= ink_left: not measured). Measured for marks only
// (the recognizer can read a mark where there is no ink): a character's `has_ink` is that the
// binarised page holds ink in its box, within its own line's band and outside the boxes of the
// word's letters, and `blank_before` how many blank columns of the line's band lie between that
// ink and the ink before it (-1: not measured; a word leaves it so). `ink_lean`: how far the
// middle of the mark's ink in its top third stands right of that in its bottom third, over the
// ink's height (0 for an upright stroke, for ink in pieces apart, or when not measured).
struct OcrWord {
  std::string text;
  int left = 0;
  int right = 0;
  bool has_ink = true;
  int top = 0;
  int bottom = 0;
  int ink_left = 0;
  int ink_top = 0;
  int ink_right = 0;
  int ink_bottom = 0;
  int blank_before = -1;
  double ink_lean = 0;

  bool ink_measured() const { return ink_right > ink_left; }
  int ink_width() const { return ink_right - ink_left; }
  int ink_height() const { return ink_bottom - ink_top; }
};

// A character is read into the same box as a word.
using OcrSymbol = OcrWord;

// The word of `symbols`, its box spanning theirs, without the marks at either end that have no
// ink of their own: `has_ink` false, or a box within the box of the letter beside them (MASK.
// or ~=PROTOCOL beside a cell gap, SITE 1. with a dot beside the narrow digit). Nor does a word
// keep a dot or comma after it that is dust: one whose ink is a letter's height (the ink of a
// letter its box took in), one that blank columns wider than a letter part from the word (a dot
// under the line read into COMPANY), or after a number one that any blank columns part from
// its last digit (dust after 60 or 200); a full stop touching a word stays. A word of marks
// alone stays whole. In a word of capitals, a lower-case letter drawn as its capital only
// smaller (c o s u v w x z) whose box is kCapitalHeight of the capitals' height or more is a
// capital ("No" read for NO). A bar whose ink leans right by kSlashLean or more is a slash
// (a bold slash read as "|").
inline constexpr double kCapitalHeight = 0.9;
inline constexpr double kSlashLean = 0.06;
OcrWord word_of_symbols(const std::vector<OcrSymbol>& symbols);

// The words of one recognised word's `symbols`: it parts where marks with no ink of their own
// stand inside it over a blank of a letter's width or more (the blank of a cell gap read as
// "60-185"), each part taken as word_of_symbols takes it. Empty words are left out.
std::vector<OcrWord> words_of_symbols(const std::vector<OcrSymbol>& symbols);

// One recognised text line, words left to right. `opens_paragraph`: the engine starts a new
// paragraph (block) here; the text then has an empty line before it.
struct OcrLine {
  std::vector<OcrWord> words;
  bool opens_paragraph = false;
};

// The page text of the recognised lines, laid out as a text layer gives a table: words of one
// cell apart by one blank, cells apart by two wherever the gap is wider than kCellGapChars
// average character widths of the line, or kCellGapSpaces of the page's word spaces where
// those are wide (a monospaced face, added spacing). The page's word space is the median
// blank between two words of letters that is below kWordSpaceMaxChars widths, measured in
// widths of their line; at least kWordSpaceCount such blanks make it known.
//
// A word of punctuation alone (a mark: "&", "<", ".", "~=", "|"; or a longer run of marks with
// no ink or a speck's, which is otherwise a rule and stays) is left out when it has no ink, or
// when it starts or ends the line. Whether it stays otherwise depends on its ink beside the
// line's letters (the median height of the line's words):
//  - a speck, whose ink is below kSpeckSize letter heights both ways and not flat (dust, a
//    full stop; a hyphen is 5/3 as wide as high or more, a plus sign nearly a letter), or a
//    mark whose ink is not known, stays only a word space from the words on both sides: no side
//    wider than the mark space (kMarkSpaceChars widths, or kMarkSpaces word spaces where those
//    are wide; never a cell gap), and the blank on both sides, with kSpeckChars more, no cell
//    gap (dust in a cell gap leaves all of it blank but its own width);
//  - a mark the height of kTallMark letter heights or more (& @ < + / #) stays when one of its
//    sides is within the mark space (a wide blank before "<" in EFFICIENCY < 99%);
//  - another mark (a dash, "=") stays when both of its sides are.
// Two words less than kJoinSpaces word spaces apart where one has a hyphen on that side are one
// word (a monospaced N95-COMPANION). A line left empty goes. Every line ends with a line feed.
inline constexpr double kCellGapChars = 2.0;
inline constexpr double kMarkSpaceChars = 1.5;  // a word space, with the slack of a mark's box
inline constexpr double kSpeckChars = 0.25;     // a full stop's width, at most
inline constexpr double kWordSpaceMaxChars = 2.5;
inline constexpr size_t kWordSpaceCount = 3;
inline constexpr double kCellGapSpaces = 1.3;
inline constexpr double kMarkSpaces = 1.5;
inline constexpr double kSpeckSize = 0.4;
inline constexpr double kTallMark = 0.4;
inline constexpr double kJoinSpaces = 0.75;
std::string lay_out_ocr_lines(const std::vector<OcrLine>& lines);

// A box of connected ink on the binarised page, in pixels (right and bottom exclusive).
struct InkBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The boxes of `blobs` that are dust: round and small both ways (below kDustSize of the page's
// letter height, the median height of the blobs of at least kLetterMinPixels rows) and with no
// other ink within kDustClearance letter heights. A full stop, a comma, the dot of an i and
// the dots of a colon stand close to ink of their own; a dash or a smear is flat. Dust the
// recognizer saw would sway how it reads the letters beside it ("210 . Y" read "PLANO NY"), so
// it is cleared from the page first.
inline constexpr double kDustSize = 0.4;
inline constexpr double kDustClearance = 0.5;
inline constexpr int kLetterMinPixels = 8;
// Words recognised with less confidence than this (0-100) are read again on their own.
inline constexpr float kRereadBelow = 75;
inline constexpr float kRereadSure = 50;
std::vector<InkBox> lone_dust(const std::vector<InkBox>& blobs);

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

}  // namespace sealbook::pdf_reader
