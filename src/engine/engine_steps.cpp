// engine_steps.cpp runs one step of an engine on a regular file: the text of poppler or
// MuPDF, one PDFium pass, the OCR of one page, one page view. Each answers the final text of
// its failure, so the engine process hands it on as it stands.
#include "engine/engine_steps.h"

#include <png.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_error.h"
#include "engine/mupdf_text.h"
#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "util/crypto.h"
#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

// poppler reports through one process-wide function; its messages are kept per thread so
// that a failure can be described without printing anything.
thread_local std::string t_poppler_message;
// Each message replaces the one before, so a failure is described by the last thing poppler said
// on this thread.
void keep_poppler_message(const std::string& message, void*) {
  t_poppler_message = message;
}

std::string to_utf8(const poppler::ustring& s) {
  poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// Calls `read(page, text_page)` for each page in order, with its text page (null when it has
// none); the first page that cannot be loaded ends the walk. Each page is one unit under the
// PDFium lock.
template <typename Read>
void for_each_page(const PdfiumDocument& doc, Read read) {
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    // Declared before the page and its text page, so both are closed while the lock is still held.
    // The lock is dropped between pages, which lets other threads into PDFium during a long
    // document.
    PdfiumLock lock;
    PageRef page = load_page(doc, i);
    // Ending the walk is not a failure: the passes keep the text of the pages already read.
    if (!page) break;
    TextPageRef text_page = load_text_page(doc, page.get());
    read(page.get(), text_page.get());
  }
}

// Takes the text inside the whole page rectangle, asking PDFium twice: once without a buffer for
// the length, once to fill it. Pages are joined by one newline, and a page without text adds
// nothing, not even an empty line.
std::string text_layer_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  for_each_page(doc, [&](FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
    if (text_page == nullptr) return;
    double width = api.FPDF_GetPageWidthF(page);
    double height = api.FPDF_GetPageHeightF(page);
    // The rectangle is given as left, top, right, bottom. PDF coordinates grow upwards, so the top
    // is the page height and the bottom is 0.
    int units = api.FPDFText_GetBoundedText(text_page, 0, height, width, 0, nullptr, 0);
    if (units <= 0) return;
    std::vector<unsigned short> buffer(static_cast<size_t>(units) + 1, 0);
    int got = api.FPDFText_GetBoundedText(text_page, 0, height, width, 0, buffer.data(), units + 1);
    if (got <= 0) return;
    // The second count can include the terminator: for 5 units of text it may be 6, and the
    // smaller number keeps the terminator out of the result.
    std::string piece = utf16_to_utf8(buffer.data(), static_cast<size_t>(std::min(got, units)));
    if (piece.empty()) return;
    if (!result.empty()) result += '\n';
    result += piece;
  });
  return result;
}

// Collects the text objects in the order the page holds them, not in reading order, with a space
// before each piece unless the result is still empty. Each loaded page ends in a newline, even one
// with no text page. Objects A and B on one page and C on the next give "A B", newline, space,
// "C", newline.
std::string text_object_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  // One text page serves every object of the page: loading it costs the whole page's text.
  for_each_page(doc, [&](FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
    int objects = text_page != nullptr ? api.FPDFPage_CountObjects(page) : 0;
    for (int k = 0; k < objects; ++k) {
      FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page, k);
      if (obj == nullptr || api.FPDFPageObj_GetType(obj) != FPDF_PAGEOBJ_TEXT) continue;
      std::string piece;
      // This call counts bytes, terminator included, where the bounded text call counts UTF-16
      // units. Five units of text report 12 bytes: the buffer gets 7 units, 6 are filled, and 5
      // remain once the terminator is stripped. Fewer than 2 bytes cannot hold a single unit, so
      // the piece stays empty and is skipped as blank.
      unsigned long bytes = api.FPDFTextObj_GetText(obj, text_page, nullptr, 0);
      if (bytes >= 2) {
        std::vector<unsigned short> buffer(bytes / 2 + 1, 0);
        unsigned long filled = api.FPDFTextObj_GetText(obj, text_page, buffer.data(), bytes);
        size_t units = std::min<size_t>(filled / 2, buffer.size());
        while (units > 0 && buffer[units - 1] == 0) --units;  // the terminator
        piece = utf16_to_utf8(buffer.data(), units);
      }
      if (is_blank(piece)) continue;
      if (!result.empty()) result += ' ';
      result += piece;
    }
    result += '\n';
  });
  return result;
}

// Appends the code of each character in PDFium's own order, with no regard to position. A page
// with a text page ends in a newline; unlike in the object pass, one without adds nothing.
std::string character_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  for_each_page(doc, [&](FPDF_PAGE, FPDF_TEXTPAGE text_page) {
    if (text_page == nullptr) return;
    int chars = api.FPDFText_CountChars(text_page);
    for (int k = 0; k < chars; ++k) {
      unsigned int code = api.FPDFText_GetUnicode(text_page, k);
      // Surrogate halves and values above the Unicode range have no UTF-8 form, so they are
      // dropped and the rest of the page is kept.
      if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) continue;
      text::append_utf8(result, static_cast<char32_t>(code));
    }
    result += '\n';
  });
  return result;
}

// Why an engine cannot read `input`, when it cannot; the system's words.
std::optional<std::string> unreadable(const file::InputFile& input) {
  switch (input.kind()) {
    case file::InputFile::Kind::Regular: return std::nullopt;
    case file::InputFile::Kind::Unopened: return std::strerror(input.open_error());
    case file::InputFile::Kind::Folder: return std::strerror(EISDIR);
    // A special file can open without any error, so there is no system text for it and the fixed
    // words below serve.
    case file::InputFile::Kind::Special: break;
  }
  return "not a regular file";
}

// Reads the whole document or fails: one page that cannot be created discards the text gathered so
// far, whereas the PDFium passes keep theirs.
Result<std::string> poppler_step(const file::InputFile& input) {
  if (auto why = unreadable(input))
    return AppError::pdf_extraction("cannot open the document: " + *why);
  // The handler is process-wide, so it is installed once. It runs on the thread that is using
  // poppler and fills that thread's own message.
  static std::once_flag quiet_once;
  std::call_once(quiet_once,
                 [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
  // Must come before the load, or a failure without a message would be described by one left from
  // an earlier document on this thread.
  t_poppler_message.clear();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file(file::descriptor_path(input.fd())));
  if (!doc) {
    std::string why = t_poppler_message.empty() ? "cannot open the document" : t_poppler_message;
    return AppError::pdf_extraction(why);
  }
  // A document that needs a password still loads, but stays locked and its pages cannot be read,
  // so this is checked apart from the null test.
  if (doc->is_locked()) return AppError::pdf_extraction("the document is encrypted");
  std::string result;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return AppError::pdf_extraction("cannot read page " + std::to_string(i));
    if (i > 0) result += '\n';
    result += to_utf8(page->text());
  }
  return result;
}

// The name serves only to pick the handler and to word the failure; the content is read through
// the descriptor that is already open. When the name was emptied, the path is emptied too, so the
// document is not opened under a guessed format.
Result<std::string> mupdf_step(std::string_view path, const file::InputFile& input) {
  std::string name(path);
  // MuPDF picks its handler by the name; one that is not valid Unicode opens nothing.
  if (!text::is_valid_utf8(name)) name.clear();
  if (auto why = unreadable(input))
    return AppError::pdf_extraction("MuPDF failed to open PDF: cannot open " + name + ": " + *why);
  mupdf_text::Extraction got =
      mupdf_text::extract_text(name, name.empty() ? "" : file::descriptor_path(input.fd()));
  if (!got.ok) return AppError::pdf_extraction(std::move(got.error));
  return std::move(got.text);
}

// The page for a page number counted from 1 (0 acts as 1).
std::variant<PageRef, std::string> open_page(const PdfiumDocument& doc, uint32_t page_number) {
  auto fail = [&](const std::string& why) {
    return "Failed to get page " + std::to_string(page_number) + ": " + why;
  };
  // The test for 0 keeps the unsigned subtraction from wrapping round to a huge index. Numbers 0
  // and 1 both give index 0, and 5 gives 4.
  uint32_t index = page_number == 0 ? 0 : page_number - 1;
  if (index > 0xFFFF) return fail("page index out of range");
  if (index >= doc.page_count())
    return fail("page index " + std::to_string(index) + " is beyond the last page (" +
                std::to_string(doc.page_count()) + " pages)");
  // The caller holds the PDFium lock, here and for as long as it keeps the page.
  PageRef page = load_page(doc, static_cast<int>(index));
  if (!page) return fail(last_error_description(doc.api()));
  return page;
}

// Encodes the bitmap in memory. The pixels are read as four bytes in the order red, green, blue,
// alpha, so the bitmap must have been rendered in that order.
Outcome<std::string> bitmap_to_png(const PdfiumApi& api, FPDF_BITMAP bitmap) {
  int w = api.FPDFBitmap_GetWidth(bitmap);
  int h = api.FPDFBitmap_GetHeight(bitmap);
  int stride = api.FPDFBitmap_GetStride(bitmap);
  const void* pixels = api.FPDFBitmap_GetBuffer(bitmap);
  // A row needs four bytes per pixel: a width of 100 needs a stride of at least 400. The product
  // is taken in 64 bits so that a large width cannot overflow and pass the test.
  if (w <= 0 || h <= 0 || pixels == nullptr || int64_t{stride} < int64_t{w} * 4)
    return Outcome<std::string>::failure("Failed to create image buffer");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no memory given, libpng only works out how many bytes the PNG takes and puts that in
  // `size`. The second call then writes into a string of that length and sets `size` to what it
  // wrote.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, stride, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return Outcome<std::string>::failure("Failed to encode PNG: " + why);
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels, stride, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return Outcome<std::string>::failure("Failed to encode PNG: " + why);
  }
  png.resize(size);
  return Outcome<std::string>::success(std::move(png));
}

StepAnswer from_result(Result<std::string> got) {
  if (got.ok()) return StepAnswer::value(std::move(got).value());
  return StepAnswer::failure(got.error().payload_text());
}

// The PDFium document of one chain, kept open between its steps on this thread. The document
// goes before the library.
struct OpenDocument {
  // The chain this document belongs to, as the request's `document` names it.
  uint64_t key = 0;
  PdfiumHandle lib;
  std::unique_ptr<PdfiumDocument> doc;
};
// One per thread, so the steps of a chain gain from it only when they run on the same thread; on
// another thread the document is opened again.
thread_local std::unique_ptr<OpenDocument> t_open;

void release_document() {
  if (!t_open) return;
  t_open->doc.reset();
  t_open.reset();
}

// The chain's document for `request`, opened on first use; else the chain's failure text.
std::variant<OpenDocument*, std::string> chain_document(const StepRequest& request,
                                                        const file::InputFile& input) {
  // The key alone decides; `input` is not compared. A key must therefore stand for one file until
  // it is released, or a step would read the earlier file's text.
  if (t_open && t_open->key == request.document) return t_open.get();
  // Closing the old chain first keeps at most one document open per thread. If the new one then
  // fails to open, nothing is left open and the next step tries afresh.
  release_document();
  auto loaded = load_pdfium_from(request.search);
  if (auto* why = std::get_if<std::string>(&loaded)) return "Failed to load pdfium: " + *why;
  auto open = std::make_unique<OpenDocument>();
  open->key = request.document;
  open->lib = std::move(std::get<PdfiumHandle>(loaded));
  auto opened = PdfiumDocument::open(*open->lib, input);
  if (auto* why = std::get_if<std::string>(&opened)) {
    return "Pdfium failed to load PDF: " + *why;
  }
  open->doc = std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));
  // Stored only once both library and document are in place, so other code never meets a
  // half-opened chain.
  t_open = std::move(open);
  return t_open.get();
}

// Runs one pass or one OCR page on the chain's document. A refusal noted by earlier work is taken
// and dropped before the step starts, so that `over_budget` speaks of this step alone.
StepAnswer chain_step(const StepRequest& request, const file::InputFile& input) {
  auto open = chain_document(request, input);
  if (auto* why = std::get_if<std::string>(&open)) return StepAnswer::failure(*why);
  const PdfiumDocument& doc = *std::get<OpenDocument*>(open)->doc;
  (void)take_budget_refusal();
  StepAnswer answer;
  switch (request.kind) {
    case StepKind::PdfiumTextLayer: answer = StepAnswer::value(text_layer_pass(doc)); break;
    case StepKind::PdfiumObjects: answer = StepAnswer::value(text_object_pass(doc)); break;
    case StepKind::PdfiumChars: answer = StepAnswer::value(character_pass(doc)); break;
    // Of the kinds that `run_step_here` sends here, only OcrPage is left. It needs the OCR engine
    // besides the document, and without one it fails before any page is read.
    default: {
      auto got = ocr_engine_cell().get();
      if (auto* why = std::get_if<std::string>(&got)) return StepAnswer::failure(*why);
      if (request.kind == StepKind::OcrPage) {
        answer = ocr_page(doc, *std::get<OcrEngine*>(got), static_cast<int>(request.page));
      } else {
        answer = StepAnswer::value({});
      }
    }
  }
  // Set on a failed page as well, so the caller still learns how many pages there are.
  answer.count = doc.page_count();
  // The refusal is taken only when the answer is a failure. One that was noted during a successful
  // step stays until the next chain step drops it.
  answer.over_budget = answer.kind == StepAnswer::Kind::Failure && take_budget_refusal();
  return answer;
}

struct ViewFile {
  PdfiumHandle lib;
  std::unique_ptr<PdfiumDocument> doc;  // declared after lib: closed first
};

// Opens library and document for a single view and keeps nothing on the thread, so views do not
// disturb an open chain.
std::variant<ViewFile, std::string> open_view(const StepRequest& request,
                                              const file::InputFile& input) {
  auto loaded = load_pdfium_from(request.search);
  if (auto* why = std::get_if<std::string>(&loaded)) return *why;
  ViewFile f;
  f.lib = std::move(std::get<PdfiumHandle>(loaded));
  auto opened = PdfiumDocument::open(*f.lib, input);
  if (auto* why = std::get_if<std::string>(&opened)) return "Failed to load PDF: " + *why;
  f.doc = std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));
  return f;
}

// Each view kind does the work of the simpler one and then stops: the page count needs only the
// document, the size also loads the page, and the picture also renders it. So a rendered page
// carries its count and size as well.
StepAnswer view_step(const StepRequest& request, const file::InputFile& input) {
  auto opened = open_view(request, input);
  if (auto* why = std::get_if<std::string>(&opened)) return StepAnswer::failure(*why);
  ViewFile& f = std::get<ViewFile>(opened);
  const PdfiumApi& api = f.lib->api();
  StepAnswer answer = StepAnswer::value({});
  answer.count = f.doc->page_count();
  if (request.kind == StepKind::PageCount) return answer;
  // Held to the end of the step. The page and the bitmap are declared after it and so close under
  // it; the document was declared before it and closes once the lock is gone.
  PdfiumLock lock;
  auto page = open_page(*f.doc, request.page);
  if (auto* why = std::get_if<std::string>(&page)) return StepAnswer::failure(*why);
  PageRef& p = std::get<PageRef>(page);
  answer.width = api.FPDF_GetPageWidthF(p.get());
  answer.height = api.FPDF_GetPageHeightF(p.get());
  if (request.kind == StepKind::PageSize) return answer;
  // The answer's own width and height stay in points; only the picture has these pixel sizes,
  // which the cap may hold below what the scale asks for.
  auto [width, height] = capped_page_pixels(answer.width, answer.height, request.scale);
  auto rendered = render_page(*f.doc, p.get(), width, height);
  if (auto* why = std::get_if<std::string>(&rendered))
    return StepAnswer::failure("Failed to render page: " + *why);
  BitmapRef bitmap = std::move(std::get<BitmapRef>(rendered));
  Outcome<std::string> png = bitmap_to_png(api, bitmap.get());
  // Frees the raw pixels before the base64 text is built, which lowers the peak memory of a large
  // page.
  bitmap.reset();
  if (!png.ok()) return StepAnswer::failure(png.error());
  answer.text = "data:image/png;base64," + crypto::base64_encode(png.value());
  return answer;
}

// --- wire form: fields one after another, integers little-endian, texts with their length ---

// First in every request and answer: an engine program of another build is refused, not
// misread (a running program meets the engine an update put beside it, and a package may
// hold no engine).
constexpr uint64_t kWireVersion = 2;

// Lowest byte first, whatever the machine's own order: 258 becomes 2, 1 and six zero bytes.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_text(std::string& out, const std::string& s) {
  put_u64(out, s.size());
  out += s;
}
// Sends the float's exact bits, so it arrives without rounding: 1.0 travels as 0x3F800000. The
// upper half of the 64-bit field is zero.
uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
float bits_float(uint64_t bits) {
  uint32_t b = static_cast<uint32_t>(bits);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Reads fields in the order they were put. `pos_` never passes the end, so the subtractions below
// cannot wrap, and a field that does not fit answers false. A decoder gives up at the first false.
class Fields {
 public:
  explicit Fields(const std::string& bytes) : bytes_(bytes) {}
  bool u64(uint64_t& v) {
    if (bytes_.size() - pos_ < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
      v |= uint64_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
    pos_ += 8;
    return true;
  }
  bool text(std::string& s) {
    uint64_t n = 0;
    // Compares the length with what is left instead of adding it to `pos_`, since a huge length
    // would overflow the sum and seem to fit.
    if (!u64(n) || bytes_.size() - pos_ < n) return false;
    s.assign(bytes_, pos_, n);
    pos_ += n;
    return true;
  }
  // Decoders require this at the end, so a message with bytes left over is refused like one that
  // is too short.
  bool done() const { return pos_ == bytes_.size(); }

 private:
  // A reference, so the bytes must outlive the reader.
  const std::string& bytes_;
  size_t pos_ = 0;
};

}  // namespace

StepAnswer run_step_here(const StepRequest& request, const file::InputFile& input) {
  switch (request.kind) {
    case StepKind::Poppler: return from_result(poppler_step(input));
    case StepKind::Mupdf: return from_result(mupdf_step(request.name, input));
    case StepKind::PdfiumTextLayer:
    case StepKind::PdfiumObjects:
    case StepKind::PdfiumChars:
    case StepKind::OcrPage: return chain_step(request, input);
    case StepKind::OcrEngine: {
      auto got = ocr_engine_cell().get();
      if (auto* why = std::get_if<std::string>(&got)) return StepAnswer::failure(*why);
      return StepAnswer::value({});
    }
    case StepKind::PageCount:
    case StepKind::PageSize:
    case StepKind::RenderPage: return view_step(request, input);
    // Drops whatever this thread has open without comparing keys, and succeeds when nothing is
    // open.
    case StepKind::Release: release_document(); return StepAnswer::value({});
  }
  return StepAnswer::failure("unknown engine step");
}

// The order of the fields is the format: `decode_request` must read them in the same order, and a
// change to either needs a new `kWireVersion`.
std::string encode_request(const StepRequest& r) {
  std::string out;
  put_u64(out, kWireVersion);
  put_u64(out, static_cast<uint64_t>(r.kind));
  put_text(out, r.name);
  put_text(out, r.search.bare_name);
  put_u64(out, r.search.candidates.size());
  for (const auto& c : r.search.candidates) put_text(out, c);
  put_u64(out, r.document);
  put_u64(out, r.page);
  put_u64(out, float_bits(r.scale));
  put_u64(out, r.time_ms);
  return out;
}

std::optional<StepRequest> decode_request(const std::string& bytes) {
  Fields f(bytes);
  StepRequest r;
  uint64_t version = 0, kind = 0, candidates = 0, page = 0, scale = 0;
  // Kinds start at 1 and Release is the upper bound, so a kind added after Release would be
  // refused here.
  if (!f.u64(version) || version != kWireVersion || !f.u64(kind) || kind < 1 ||
      kind > static_cast<uint64_t>(StepKind::Release))
    return {};
  r.kind = static_cast<StepKind>(kind);
  // The count is bounded before the resize, so a damaged message cannot claim a huge list and
  // exhaust memory.
  if (!f.text(r.name) || !f.text(r.search.bare_name) || !f.u64(candidates) || candidates > 64)
    return {};
  r.search.candidates.resize(candidates);
  for (auto& c : r.search.candidates)
    if (!f.text(c)) return {};
  if (!f.u64(r.document) || !f.u64(page) || !f.u64(scale) || !f.u64(r.time_ms) || !f.done())
    return {};
  r.page = static_cast<uint32_t>(page);
  r.scale = bits_float(scale);
  return r;
}

// Paired with `decode_answer` field by field. The two flags travel as whole integers, and any
// value but 0 reads as true.
std::string encode_answer(const StepAnswer& a) {
  std::string out;
  put_u64(out, kWireVersion);
  put_u64(out, static_cast<uint64_t>(a.kind));
  put_text(out, a.text);
  put_u64(out, a.count);
  put_u64(out, float_bits(a.width));
  put_u64(out, float_bits(a.height));
  put_u64(out, a.cut_short ? 1 : 0);
  put_u64(out, a.over_budget ? 1 : 0);
  return out;
}

std::optional<StepAnswer> decode_answer(const std::string& bytes) {
  Fields f(bytes);
  StepAnswer a;
  uint64_t version = 0, kind = 0, count = 0, width = 0, height = 0, cut = 0, budget = 0;
  // Unlike request kinds, answer kinds have no lower check, so 0 is accepted; NoPage has to stay
  // the highest.
  if (!f.u64(version) || version != kWireVersion || !f.u64(kind) ||
      kind > static_cast<uint64_t>(StepAnswer::Kind::NoPage))
    return {};
  a.kind = static_cast<StepAnswer::Kind>(kind);
  if (!f.text(a.text) || !f.u64(count) || !f.u64(width) || !f.u64(height) || !f.u64(cut) ||
      !f.u64(budget) || !f.done())
    return {};
  a.cut_short = cut != 0;
  a.over_budget = budget != 0;
  a.count = static_cast<uint32_t>(count);
  a.width = bits_float(width);
  a.height = bits_float(height);
  return a;
}

}  // namespace sealbook::pdf_reader
