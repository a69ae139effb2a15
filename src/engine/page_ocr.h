// Page OCR: every page rendered by PDFium at 300 dpi and recognised by Tesseract with the
// English LSTM model carried in the executable. The engine is built once per process, on
// first use, in a cell that keeps a build failure for good. Each page is rendered under the
// PDFium lock and recognised outside it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/ocr_layout.h"
#include "engine/pdfium_document.h"
#include "engine/step_answer.h"

struct Pix;  // Leptonica's image

namespace sealbook::pdf_reader {

class OcrEngine;

// Filled once, by the first caller (others wait), with the engine or the failure text that
// prevented building it; never emptied and never retried.
class OcrEngineCell {
 public:
  // `model` must outlive the cell: Tesseract reads it in place. With `end_at_exit` the built
  // engine is shut down by an exit handler (the process cell, which is never destroyed).
  // `steps`: the program's own steps over the recogniser's reading (all of them unless a
  // measurement asks for fewer).
  OcrEngineCell(const unsigned char* model, size_t model_size, bool end_at_exit = false,
                const OcrSteps& steps = {});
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
  OcrSteps steps_;
  std::once_flag once_;
  std::unique_ptr<OcrEngine> engine_;
  std::string failure_;
};

// The process's cell over the embedded model.
OcrEngineCell& ocr_engine_cell();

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
// other ink within kDustClearance letter heights, unless it stands on the line between two
// letters (kStopReach). A full stop, a comma, the dot of an i and
// the dots of a colon stand close to ink of their own; a dash or a smear is flat. Dust the
// recognizer saw would sway how it reads the letters beside it ("210 . Y" read "PLANO NY"), so
// the lines it stands in are read again from the page without it.
// Set by: dust dots of 1-1.5 pt beside 10-pt print ("210 . Y" read "PLANO NY"), an i's dot and a
// full stop standing within kDustClearance of their letters.
inline constexpr double kDustSize = 0.4;
inline constexpr double kDustClearance = 0.5;
inline constexpr int kLetterMinPixels = 8;  // below a letter of 8-pt print at 150 dpi
// A dot on the line with a letter (a blob of kStopLetter letter heights or more) within
// kStopReach letter heights on either side is a full stop; set by a Courier J.B., whose first
// stop stands 0.57 and 0.5 letter heights from its letters.
inline constexpr double kStopReach = 0.75;
inline constexpr double kStopLetter = 0.6;
// More blobs than this is a sheet of noise (a report page has about 650, a dense two-column
// page 8,800, a page under heavy noise 470,000): its dust is not looked for.
inline constexpr size_t kDustMaxBlobs = 100000;
// The lines with dust near them are read again from the cleaned page while that has taken less
// than kDustyLineShare of the page's recognition time. Set by: on the 97 of 200 random report
// scans that had dust those re-reads took a median 4% of it and at most 18%; the face grid's
// pages, with dust in five rows and over two labels, need more than 10%.
inline constexpr double kDustyLineShare = 0.25;
// Words recognised with less confidence than this (0-100) are read again on their own, the
// least sure first, while the re-reads have taken less than kRereadShare of the page's
// recognition time (a page of noise had 954 unsure words, which made
// its OCR 1.7 times the plain reading); a re-read counts when it is at least kRereadSure sure.
// Set by: the face grid's table cells read "V/", "Vf", "¥" for Y; the share by a sheet of noise
// and a dense two-column page against the plain reading's time (bench_ocr_cost).
inline constexpr float kRereadBelow = 75;
inline constexpr float kRereadSure = 50;
inline constexpr double kRereadShare = 0.2;
// Whether a word read again alone as `again` may stand for the line's reading `first`.
bool may_replace(std::string_view first, std::string_view again);
std::vector<InkBox> lone_dust(const std::vector<InkBox>& blobs);

// The embedded English model (tessdata's eng.traineddata, LSTM network included).
const unsigned char* embedded_ocr_model();
size_t embedded_ocr_model_size();

// One word as the recogniser read it: its characters, its confidence (0-100) and its box.
struct RecognisedWord {
  std::vector<OcrSymbol> symbols;
  float confidence = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};
struct RecognisedLine {
  std::vector<RecognisedWord> words;
  bool opens_paragraph = false;
};
struct PixDeleter {
  void operator()(Pix* pix) const;
};
// A page as the recogniser read it (with the dust clearing and the re-reads its steps asked for),
// before the layout: its lines of words, and the binarised page their marks' ink is measured on.
struct RecognisedPage {
  std::vector<RecognisedLine> lines;
  std::unique_ptr<Pix, PixDeleter> binary;
};

// One RGB image (rows of width x 3 bytes, top row first) recognised, or a failure text
// ("Failed to create OCR image source: ...", "OCR recognition failed: ...").
Outcome<RecognisedPage> recognise_page(OcrEngine& engine, const unsigned char* rgb, int width,
                                       int height, const OcrSteps& steps);
// The page's text, laid out from its words by the layout steps of `steps`.
std::string lay_out_page(const RecognisedPage& page, const OcrSteps& steps);

// recognise_page and lay_out_page with the engine's steps.
Outcome<std::string> recognise_rgb(OcrEngine& engine, const unsigned char* rgb, int width,
                                   int height);

// Page `index` of `doc` rendered for recognition: 300 dpi (fewer pixels for a huge page:
// kMaxPagePixels), RGB. Or the answer that ends the page: NoPage when PDFium cannot load it, or
// the failure text. Writes "OCR: Processing page k/N" once the page is loaded.
struct OcrImage {
  std::vector<unsigned char> rgb;
  int width = 0;
  int height = 0;
};
std::variant<OcrImage, StepAnswer> render_for_ocr(const PdfiumDocument& doc, int index);

// One page of `doc` rendered at 300 dpi (fewer pixels for a huge page: kMaxPagePixels) and
// recognised: its text as recognised (not repaired), NoPage when PDFium cannot load page
// `index`, or the failure text. Writes "OCR: Processing page k/N" once the page is loaded.
StepAnswer ocr_page(const PdfiumDocument& doc, OcrEngine& engine, int index);

}  // namespace sealbook::pdf_reader
