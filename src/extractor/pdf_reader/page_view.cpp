// The PDF editor's page views: each call loads PDFium, opens the file, answers, and releases
// document and library again. The page's work is one unit under the PDFium lock, so a view
// waits at most for one page of another user (an OCR's render, a text pass's page). Bitmaps
// come out of PDFium as R, G, B, A (reverse byte order), which is what the PNG holds, so no
// channel swap follows.
#include <png.h>

#include <limits>
#include <memory>
#include <vector>

#include "extractor/pdf_reader/pdf_reader.h"
#include "extractor/pdf_reader/pdfium_document.h"
#include "util/crypto.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

namespace {

struct OpenFile {
  PdfiumHandle lib;
  std::unique_ptr<PdfiumDocument> doc;  // declared after lib: closed first
};

std::variant<OpenFile, std::string> open_file(std::string_view path) {
  // The views run one after another: a FIFO must not hold up every later view for good,
  // neither one the name shows nor one put in its place before PDFium reads it.
  const file::InputFile input = file::InputFile::open(std::string(path));
  if (input.kind() == file::InputFile::Kind::Special) return file::not_regular_text(path);
  auto loaded = load_pdfium();
  if (auto* why = std::get_if<std::string>(&loaded)) return *why;
  OpenFile f;
  f.lib = std::move(std::get<PdfiumHandle>(loaded));
  auto opened = PdfiumDocument::open(*f.lib, input);
  if (auto* why = std::get_if<std::string>(&opened)) return "Failed to load PDF: " + *why;
  f.doc = std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));
  return f;
}

// The page for a page number counted from 1 (0 acts as 1).
std::variant<PageRef, std::string> open_page(const PdfiumDocument& doc, uint32_t page_number) {
  auto fail = [&](const std::string& why) {
    return "Failed to get page " + std::to_string(page_number) + ": " + why;
  };
  uint32_t index = page_number == 0 ? 0 : page_number - 1;
  if (index > 0xFFFF) return fail("page index out of range");
  if (index >= doc.page_count())
    return fail("page index " + std::to_string(index) + " is beyond the last page (" +
                std::to_string(doc.page_count()) + " pages)");
  PageRef page = load_page(doc, static_cast<int>(index));
  if (!page) return fail(last_error_description(doc.api()));
  return page;
}

Outcome<std::string> bitmap_to_png(const PdfiumApi& api, FPDF_BITMAP bitmap) {
  int w = api.FPDFBitmap_GetWidth(bitmap);
  int h = api.FPDFBitmap_GetHeight(bitmap);
  int stride = api.FPDFBitmap_GetStride(bitmap);
  const void* pixels = api.FPDFBitmap_GetBuffer(bitmap);
  if (w <= 0 || h <= 0 || pixels == nullptr || int64_t{stride} < int64_t{w} * 4)
    return Outcome<std::string>::failure("Failed to create image buffer");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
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

}  // namespace

Outcome<uint16_t> get_pdf_page_count(std::string_view path) {
  auto opened = open_file(path);
  if (auto* why = std::get_if<std::string>(&opened)) return Outcome<uint16_t>::failure(*why);
  return Outcome<uint16_t>::success(std::get<OpenFile>(opened).doc->page_count());
}

Outcome<PageSize> get_pdf_page_size(std::string_view path, uint32_t page_number) {
  auto opened = open_file(path);
  if (auto* why = std::get_if<std::string>(&opened)) return Outcome<PageSize>::failure(*why);
  OpenFile& f = std::get<OpenFile>(opened);
  PdfiumLock lock;
  auto page = open_page(*f.doc, page_number);
  if (auto* why = std::get_if<std::string>(&page)) return Outcome<PageSize>::failure(*why);
  FPDF_PAGE p = std::get<PageRef>(page).get();
  return Outcome<PageSize>::success(
      {f.lib->api().FPDF_GetPageWidthF(p), f.lib->api().FPDF_GetPageHeightF(p)});
}

Outcome<std::string> render_pdf_page(std::string_view path, uint32_t page_number, float scale) {
  auto opened = open_file(path);
  if (auto* why = std::get_if<std::string>(&opened)) return Outcome<std::string>::failure(*why);
  OpenFile& f = std::get<OpenFile>(opened);
  const PdfiumApi& api = f.lib->api();
  PdfiumLock lock;
  auto page = open_page(*f.doc, page_number);
  if (auto* why = std::get_if<std::string>(&page)) return Outcome<std::string>::failure(*why);
  PageRef& p = std::get<PageRef>(page);
  int32_t width = scaled_pixels(api.FPDF_GetPageWidthF(p.get()), scale);
  int32_t height = scaled_pixels(api.FPDF_GetPageHeightF(p.get()), scale);
  auto rendered = render_page(*f.doc, p.get(), width, height);
  if (auto* why = std::get_if<std::string>(&rendered))
    return Outcome<std::string>::failure("Failed to render page: " + *why);
  BitmapRef bitmap = std::move(std::get<BitmapRef>(rendered));
  Outcome<std::string> png = bitmap_to_png(api, bitmap.get());
  bitmap.reset();
  if (!png.ok()) return png;
  return Outcome<std::string>::success("data:image/png;base64," +
                                       crypto::base64_encode(png.value()));
}

}  // namespace sealbook::pdf_reader
