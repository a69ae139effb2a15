// Tesseract behind the page OCR. One model file serves both jobs that the OCR engine has:
// Tesseract finds the text lines (layout analysis) and recognises them (the LSTM network)
// from the same eng.traineddata, so "detection" and "recognition" model are one byte range.
// (1) No tessdata folder is read: the model is handed over from memory.
// (2) Tesseract's own debug printing goes to /dev/null; only our lines reach standard error.
// (3) The page text is laid out from the word boxes, so that table cells stay apart as they
//     do in a text layer; Tesseract's own text keeps single blanks only.
// (4) OpenMP is kept to one thread: its team of spinning threads burns several cores per page
//     for no gain, and collapses when several pages are recognised at once.
#include "extractor/pdf_reader/page_ocr.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "extractor/ocr_repair/ocr_repair.h"
#include "util/diagnostics.h"
#include "util/text.h"

#ifndef SEALBOOK_OCR_MODEL_PATH
#error "SEALBOOK_OCR_MODEL_PATH must name eng.traineddata"
#endif

// The model, linked in as read-only data.
__asm__(
    ".section .rodata.sealbook_ocr_model,\"a\",@progbits\n"
    ".balign 64\n"
    ".global sealbook_ocr_model_begin\n"
    ".hidden sealbook_ocr_model_begin\n"
    "sealbook_ocr_model_begin:\n"
    ".incbin \"" SEALBOOK_OCR_MODEL_PATH
    "\"\n"
    ".global sealbook_ocr_model_end\n"
    ".hidden sealbook_ocr_model_end\n"
    "sealbook_ocr_model_end:\n"
    ".previous\n");
extern "C" const unsigned char sealbook_ocr_model_begin[];
extern "C" const unsigned char sealbook_ocr_model_end[];

namespace sealbook::pdf_reader {

namespace {

using diagnostics::write_line;

// libgomp reads OMP_THREAD_LIMIT only when it starts, before main. The number of active
// parallel levels is a setting of the calling thread: allowing zero of them runs each
// parallel region on that thread alone. So it is set on every thread that recognises, before
// each recognition (a pool worker may be new, or may never have recognised before).
void limit_openmp() {
  using SetLevels = void (*)(int);
  static const auto set =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set != nullptr) set(0);
}

constexpr float kOcrScale = 300.0f / 72.0f;  // 4.1666665 in single precision

// A speck is short and holds no letter or digit; a longer run of marks is a rule or a fill.
constexpr size_t kSpeckMaxCodePoints = 3;

size_t code_points(std::string_view word) {
  size_t n = 0;
  for (size_t pos = 0; pos < word.size(); ++n) text::decode_utf8(word, pos);
  return n;
}

bool is_speck(std::string_view word) {
  size_t n = 0;
  for (size_t pos = 0; pos < word.size(); ++n) {
    if (u_isalnum(static_cast<UChar32>(text::decode_utf8(word, pos)))) return false;
  }
  return n <= kSpeckMaxCodePoints;
}

// The line's average character width in pixels, from its words that are not specks (all of
// them when every word is one); at least one pixel.
double char_width(const std::vector<OcrWord>& words) {
  for (bool with_specks : {false, true}) {
    double width = 0, chars = 0;
    for (const auto& w : words) {
      if (!with_specks && is_speck(w.text)) continue;
      width += std::max(0, w.right - w.left);
      chars += static_cast<double>(code_points(w.text));
    }
    if (chars > 0 && width > 0) return std::max(1.0, width / chars);
  }
  return 1.0;
}

// The line as text, without its line feed: specks in cell gaps dropped, cells two blanks apart.
std::string lay_out_line(const std::vector<OcrWord>& words) {
  const double width = char_width(words);
  const double cell_gap = kCellGapChars * width;
  const double word_space = kMarkSpaceChars * width;
  std::string out;
  std::optional<int> last_right;  // of the last word written
  for (size_t i = 0; i < words.size(); ++i) {
    const OcrWord& w = words[i];
    if (w.text.empty()) continue;
    if (is_speck(w.text)) {
      // The span from word to word is no guide: a single-spaced mark makes it wider than a
      // cell gap. The blank beside the mark is: two word spaces for a mark of the text, all
      // of a cell gap but a full stop's width for a speck in one.
      size_t next = i + 1;
      while (next < words.size() && words[next].text.empty()) ++next;
      if (!w.has_ink || !last_right || next == words.size()) continue;
      const int before = w.left - *last_right, after = words[next].left - w.right;
      const bool in_cell_gap = before + after + kSpeckChars * width > cell_gap;
      if (in_cell_gap || before > word_space || after > word_space) continue;
    }
    if (last_right) out += w.left - *last_right > cell_gap ? "  " : " ";
    out += w.text;
    last_right = w.right;
  }
  return out;
}

struct DestroyPix {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixRef = std::unique_ptr<Pix, DestroyPix>;

// Fills `has_ink` of the word's marks from the binarised page: ink in the mark's box, in the
// columns that none of the word's letters covers. `rows` holds each symbol's top and bottom.
void measure_mark_ink(std::vector<OcrSymbol>& symbols, const std::vector<std::pair<int, int>>& rows,
                      Pix* page) {
  if (page == nullptr) return;
  const int width = pixGetWidth(page), height = pixGetHeight(page);
  auto is_letter_column = [&](int x) {
    return std::any_of(symbols.begin(), symbols.end(), [&](const OcrSymbol& s) {
      return !is_speck(s.text) && x >= s.left && x < s.right;
    });
  };
  for (size_t i = 0; i < symbols.size(); ++i) {
    OcrSymbol& mark = symbols[i];
    if (mark.text.empty() || !is_speck(mark.text)) continue;
    mark.has_ink = false;
    const int top = std::max(0, rows[i].first), bottom = std::min(height, rows[i].second);
    for (int x = std::max(0, mark.left); x < std::min(width, mark.right) && !mark.has_ink; ++x) {
      if (is_letter_column(x)) continue;
      for (int y = top; y < bottom && !mark.has_ink; ++y) {
        l_uint32 pixel = 0;
        mark.has_ink = pixGetPixel(page, x, y, &pixel) == 0 && pixel != 0;
      }
    }
  }
}

// The recognised words of the prepared page, line by line, in Tesseract's reading order; words
// of picture and rule blocks are left out, as Tesseract's own text does.
std::vector<OcrLine> recognised_lines(tesseract::TessBaseAPI& api) {
  std::vector<OcrLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  const PixRef page(api.GetThresholdedImage());
  bool paragraph_pending = true;
  std::vector<OcrSymbol> symbols;
  std::vector<std::pair<int, int>> rows;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_PARA)) paragraph_pending = true;
    bool line_start = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
    if (it->Empty(tesseract::RIL_WORD) || !PTIsTextType(it->BlockType())) continue;
    symbols.clear();
    rows.clear();
    tesseract::ResultIterator symbol(*it);
    do {
      std::unique_ptr<char[]> text(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
      OcrSymbol& s = symbols.emplace_back();
      if (text) s.text = text.get();
      auto& [top, bottom] = rows.emplace_back();
      symbol.BoundingBox(tesseract::RIL_SYMBOL, &s.left, &top, &s.right, &bottom);
    } while (!symbol.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
             symbol.Next(tesseract::RIL_SYMBOL));
    measure_mark_ink(symbols, rows, page.get());
    OcrWord word = word_of_symbols(symbols);
    if (word.text.empty()) continue;
    if (lines.empty() || line_start || paragraph_pending) {
      lines.emplace_back();
      lines.back().opens_paragraph = paragraph_pending;
      paragraph_pending = false;
    }
    lines.back().words.push_back(std::move(word));
  } while (it->Next(tesseract::RIL_WORD));
  return lines;
}

}  // namespace

OcrWord word_of_symbols(const std::vector<OcrSymbol>& symbols) {
  const size_t n = symbols.size();
  auto is_mark = [&](size_t i) { return !symbols[i].text.empty() && is_speck(symbols[i].text); };
  auto no_own_ink = [&](size_t mark, size_t letter) {
    return !symbols[mark].has_ink || (symbols[mark].left >= symbols[letter].left &&
                                      symbols[mark].right <= symbols[letter].right);
  };
  size_t begin = 0, end = n;
  size_t lead = 0;
  while (lead < n && is_mark(lead)) ++lead;
  if (lead < n) {  // marks alone are a speck, judged by their place in the line
    bool inkless = true;
    for (size_t i = 0; i < lead; ++i) inkless = inkless && no_own_ink(i, lead);
    if (inkless) begin = lead;
    size_t trail = n;
    while (trail > begin && is_mark(trail - 1)) --trail;
    inkless = true;
    for (size_t i = trail; i < n; ++i) inkless = inkless && no_own_ink(i, trail - 1);
    if (inkless) end = trail;
  }
  OcrWord word;
  word.has_ink = false;
  for (size_t i = begin; i < end; ++i) {
    word.left = i == begin ? symbols[i].left : std::min(word.left, symbols[i].left);
    word.right = i == begin ? symbols[i].right : std::max(word.right, symbols[i].right);
    word.text += symbols[i].text;
    word.has_ink = word.has_ink || symbols[i].has_ink;
  }
  return word;
}

std::string lay_out_ocr_lines(const std::vector<OcrLine>& lines) {
  std::string out;
  bool paragraph_pending = false;
  for (const auto& line : lines) {
    paragraph_pending = paragraph_pending || line.opens_paragraph;
    std::string text = lay_out_line(line.words);
    if (text.empty()) continue;
    if (paragraph_pending && !out.empty()) out += '\n';
    paragraph_pending = false;
    out += text;
    out += '\n';
  }
  return out;
}

class OcrEngine {
 public:
  tesseract::TessBaseAPI api;
  std::mutex mutex;  // one TessBaseAPI serves one recognition at a time
};

const unsigned char* embedded_ocr_model() {
  return sealbook_ocr_model_begin;
}
size_t embedded_ocr_model_size() {
  return static_cast<size_t>(sealbook_ocr_model_end - sealbook_ocr_model_begin);
}

OcrEngineCell::OcrEngineCell(const unsigned char* model, size_t model_size, bool end_at_exit)
    : model_(model), model_size_(model_size), end_at_exit_(end_at_exit) {}
OcrEngineCell::~OcrEngineCell() = default;

std::variant<OcrEngine*, std::string> OcrEngineCell::get() {
  std::call_once(once_, [this] {
    write_line("Initializing OCR engine (first use)...");
    // The file's header must be there before Tesseract is asked to read the network from it.
    if (model_ == nullptr || model_size_ < 8 ||
        model_size_ > static_cast<size_t>(std::numeric_limits<int>::max())) {
      failure_ = "Failed to load OCR detection model: the embedded model is missing or truncated";
      return;
    }
    limit_openmp();  // Init may run parallel regions too
    auto engine = std::make_unique<OcrEngine>();
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {"/dev/null"};
    int rc = engine->api.Init(reinterpret_cast<const char*>(model_), static_cast<int>(model_size_),
                              "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false,
                              nullptr);
    if (rc != 0) {
      failure_ =
          "Failed to load OCR recognition model: Tesseract could not read the embedded English "
          "model";
      return;
    }
    engine_ = std::move(engine);
    // Tesseract's dictionary cache is a static made during Init; an exit handler registered
    // now runs before that cache goes, so the engine can hand its dictionaries back to it.
    if (end_at_exit_) std::atexit(end_process_engine);
    write_line("OCR engine initialized successfully");
  });
  if (engine_) return engine_.get();
  return failure_;
}

OcrEngineCell& ocr_engine_cell() {
  // Never destroyed: threads still recognising when the process ends keep a valid engine.
  static OcrEngineCell* cell =
      new OcrEngineCell(embedded_ocr_model(), embedded_ocr_model_size(), true);
  return *cell;
}

void OcrEngineCell::end_process_engine() {
  OcrEngineCell& cell = ocr_engine_cell();
  if (!cell.engine_) return;
  std::lock_guard<std::mutex> lock(cell.engine_->mutex);
  cell.engine_->api.End();
}

Outcome<std::string> recognise_rgb(OcrEngine& engine, const unsigned char* rgb, int width,
                                   int height) {
  if (rgb == nullptr || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 3)
    return Outcome<std::string>::failure(
        "Failed to create OCR image source: empty or oversized image");
  std::lock_guard<std::mutex> lock(engine.mutex);
  limit_openmp();
  engine.api.SetImage(rgb, width, height, 3, width * 3);
  engine.api.SetSourceResolution(300);
  if (engine.api.Recognize(nullptr) != 0) {
    engine.api.Clear();
    return Outcome<std::string>::failure(
        "OCR recognition failed: Tesseract could not recognise the page");
  }
  std::string text = lay_out_ocr_lines(recognised_lines(engine.api));
  engine.api.Clear();
  return Outcome<std::string>::success(std::move(text));
}

StepAnswer ocr_page(const PdfiumDocument& doc, OcrEngine& engine, int index) {
  const PdfiumApi& api = doc.api();
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  {
    // Rendering and copying the page is one unit under the PDFium lock; recognition, which
    // takes far longer, runs outside it so that other PDFium users get in between pages.
    PdfiumLock lock;
    PageRef page = load_page(doc, index);
    if (!page) return StepAnswer{StepAnswer::Kind::NoPage, {}};
    // Told before the page's work, from wherever the page is read: the line shows what runs.
    write_line("OCR: Processing page " + std::to_string(index + 1) + "/" +
               std::to_string(doc.page_count()));
    auto [width, height] = capped_page_pixels(api.FPDF_GetPageWidthF(page.get()),
                                              api.FPDF_GetPageHeightF(page.get()), kOcrScale);
    auto rendered = render_page(doc, page.get(), width, height);
    if (auto* why = std::get_if<std::string>(&rendered))
      return StepAnswer::failure("Failed to render page for OCR: " + *why);
    BitmapRef bitmap = std::move(std::get<BitmapRef>(rendered));

    w = api.FPDFBitmap_GetWidth(bitmap.get());
    h = api.FPDFBitmap_GetHeight(bitmap.get());
    int stride = api.FPDFBitmap_GetStride(bitmap.get());
    const auto* pixels = static_cast<const unsigned char*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
    if (w <= 0 || h <= 0 || pixels == nullptr || int64_t{stride} < int64_t{w} * 4)
      return StepAnswer::failure("Failed to create image buffer for OCR");
    // The bitmap is R, G, B, A already (reverse byte order): dropping A gives RGB.
    rgb.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const unsigned char* src = pixels + static_cast<ptrdiff_t>(y) * stride;
      unsigned char* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
  Outcome<std::string> text = recognise_rgb(engine, rgb.data(), w, h);
  if (!text.ok()) return StepAnswer::failure(text.error());
  return StepAnswer::value(std::move(text).value());
}

Outcome<std::string> ocr_pages(std::string_view path, uint16_t count,
                               const std::function<StepAnswer(int index)>& recognise,
                               const OcrProgress& progress) {
  write_line("OCR: Processing " + std::to_string(count) + " page(s) from " + std::string(path));
  if (progress) progress(0, count);
  std::string joined;
  for (int i = 0; i < count; ++i) {
    StepAnswer page = recognise(i);
    if (page.kind == StepAnswer::Kind::NoPage) break;
    if (page.kind == StepAnswer::Kind::Failure)
      return Outcome<std::string>::failure(std::move(page.text));
    if (progress) progress(static_cast<uint32_t>(i + 1), count);
    if (text::trim(page.text).empty()) continue;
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
  auto got = cell.get();
  if (auto* why = std::get_if<std::string>(&got)) return Outcome<std::string>::failure(*why);
  OcrEngine& engine = *std::get<OcrEngine*>(got);
  return ocr_pages(path, doc.page_count(), [&](int index) { return ocr_page(doc, engine, index); },
                   progress);
}

}  // namespace sealbook::pdf_reader
