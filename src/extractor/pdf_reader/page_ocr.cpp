// Tesseract behind the page OCR. One model file serves both jobs that the OCR engine has:
// Tesseract finds the text lines (layout analysis) and recognises them (the LSTM network)
// from the same eng.traineddata, so "detection" and "recognition" model are one byte range.
// (1) No tessdata folder is read: the model is handed over from memory.
// (2) Tesseract's own debug printing goes to /dev/null; only our lines reach standard error.
// (3) OpenMP is kept to one thread: its team of spinning threads burns several cores per page
//     for no gain, and collapses when several pages are recognised at once.
#include "extractor/pdf_reader/page_ocr.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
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

// libgomp reads OMP_THREAD_LIMIT only when it starts, before main; the number of active
// parallel levels is a process-wide setting it honours at every parallel region, so
// allowing zero of them runs each region on the calling thread alone.
void limit_openmp() {
  using SetLevels = void (*)(int);
  if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
    set(0);
}

constexpr float kOcrScale = 300.0f / 72.0f;  // 4.1666665 in single precision

}  // namespace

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
    limit_openmp();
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
  engine.api.SetImage(rgb, width, height, 3, width * 3);
  engine.api.SetSourceResolution(300);
  if (engine.api.Recognize(nullptr) != 0) {
    engine.api.Clear();
    return Outcome<std::string>::failure(
        "OCR recognition failed: Tesseract could not recognise the page");
  }
  std::unique_ptr<char[]> text(engine.api.GetUTF8Text());
  engine.api.Clear();
  if (!text)
    return Outcome<std::string>::failure("OCR recognition failed: Tesseract returned no text");
  return Outcome<std::string>::success(std::string(text.get()));
}

Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc) {
  return ocr_pdf_pages(path, doc, ocr_engine_cell());
}

Outcome<std::string> ocr_pdf_pages(std::string_view path, const PdfiumDocument& doc,
                                   OcrEngineCell& cell) {
  auto got = cell.get();
  if (auto* why = std::get_if<std::string>(&got)) return Outcome<std::string>::failure(*why);
  OcrEngine& engine = *std::get<OcrEngine*>(got);
  const PdfiumApi& api = doc.api();

  uint16_t count = doc.page_count();
  write_line("OCR: Processing " + std::to_string(count) + " page(s) from " + std::string(path));
  std::string joined;
  for (int i = 0; i < count; ++i) {
    PageRef page = load_page(doc, i);
    if (!page) break;
    write_line("OCR: Processing page " + std::to_string(i + 1) + "/" + std::to_string(count));
    int32_t width = scaled_pixels(api.FPDF_GetPageWidthF(page.get()), kOcrScale);
    int32_t height = scaled_pixels(api.FPDF_GetPageHeightF(page.get()), kOcrScale);
    auto rendered = render_page(doc, page.get(), width, height);
    if (auto* why = std::get_if<std::string>(&rendered))
      return Outcome<std::string>::failure("Failed to render page for OCR: " + *why);
    BitmapRef bitmap = std::move(std::get<BitmapRef>(rendered));

    int w = api.FPDFBitmap_GetWidth(bitmap.get());
    int h = api.FPDFBitmap_GetHeight(bitmap.get());
    int stride = api.FPDFBitmap_GetStride(bitmap.get());
    const auto* pixels = static_cast<const unsigned char*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
    if (w <= 0 || h <= 0 || pixels == nullptr || int64_t{stride} < int64_t{w} * 4)
      return Outcome<std::string>::failure("Failed to create image buffer for OCR");
    // The bitmap is R, G, B, A already (reverse byte order): dropping A gives RGB.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const unsigned char* src = pixels + static_cast<ptrdiff_t>(y) * stride;
      unsigned char* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
    bitmap.reset();
    page.reset();

    Outcome<std::string> text = recognise_rgb(engine, rgb.data(), w, h);
    if (!text.ok()) return text;
    if (text::trim(text.value()).empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += text.value();
  }
  return Outcome<std::string>::success(clean_ocr_text(joined));
}

}  // namespace sealbook::pdf_reader
