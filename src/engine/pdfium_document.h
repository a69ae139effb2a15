// Owners for PDFium documents, pages, text pages and bitmaps, and the render and text helpers
// the chain, the page views and page OCR share. Used only while a PdfiumLibrary is alive.
// Opening and closing a document, page_count() and the owners' destructors take the PdfiumLock
// themselves; every other call here, and every direct PdfiumApi call, is made under the
// caller's PdfiumLock for its unit of work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "engine/pdfium_loader.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

// An open document read through the caller-side file reader, with its form environment when
// the document has a form. Closes form, document and file, in that order.
class PdfiumDocument {
 public:
  // The document, or a description of why it cannot be opened (PDFium's error kind, or the
  // reason the file cannot be read). No password is tried. The document reads `input` through
  // a descriptor of its own, so `input` may go first.
  static std::variant<std::unique_ptr<PdfiumDocument>, std::string> open(
      const PdfiumLibrary& lib, const file::InputFile& input);
  // The same for the file `path` names, opened once (file::InputFile).
  static std::variant<std::unique_ptr<PdfiumDocument>, std::string> open(const PdfiumLibrary& lib,
                                                                         std::string_view path);
  ~PdfiumDocument();
  PdfiumDocument(const PdfiumDocument&) = delete;
  PdfiumDocument& operator=(const PdfiumDocument&) = delete;

  FPDF_DOCUMENT get() const { return doc_; }
  FPDF_FORMHANDLE form() const { return form_; }
  const PdfiumApi& api() const { return api_; }
  // FPDF_GetPageCount clamped into 0..65535.
  uint16_t page_count() const;

 private:
  explicit PdfiumDocument(const PdfiumApi& api) : api_(api) {}
  const PdfiumApi& api_;
  file::Descriptor file_;
  FPDF_FILEACCESS access_{};
  FPDF_FORMFILLINFO form_info_{};  // PDFium keeps a pointer to it for the form's lifetime
  FPDF_DOCUMENT doc_ = nullptr;
  FPDF_FORMHANDLE form_ = nullptr;
};

struct PageCloser {
  const PdfiumApi* api;
  void operator()(fpdf_page_t__* p) const {
    PdfiumLock lock;
    api->FPDF_ClosePage(p);
  }
};
using PageRef = std::unique_ptr<fpdf_page_t__, PageCloser>;
struct TextPageCloser {
  const PdfiumApi* api;
  void operator()(fpdf_textpage_t__* p) const {
    PdfiumLock lock;
    api->FPDFText_ClosePage(p);
  }
};
using TextPageRef = std::unique_ptr<fpdf_textpage_t__, TextPageCloser>;
struct BitmapCloser {
  const PdfiumApi* api;
  void operator()(fpdf_bitmap_t__* b) const {
    PdfiumLock lock;
    api->FPDFBitmap_Destroy(b);
  }
};
using BitmapRef = std::unique_ptr<fpdf_bitmap_t__, BitmapCloser>;

PageRef load_page(const PdfiumDocument& doc, int index);
TextPageRef load_text_page(const PdfiumDocument& doc, FPDF_PAGE page);

// The description of FPDF_GetLastError's current value: call it in the unit whose call failed.
std::string last_error_description(const PdfiumApi& api);

// The failure text of a step that met a memory limit of `limit` bytes: the one it met.
std::string too_much_memory_text(uint64_t limit);

// Renders the page into a new W x H four-byte bitmap cleared to opaque white, annotations and
// form fields drawn, bytes in R, G, B, A order. Refuses sizes of 0 or less and sizes beyond
// kMaxBitmapSide / kMaxBitmapBytes; answers the description of the failure, also when the
// library's memory budget cut the drawing short.
std::variant<BitmapRef, std::string> render_page(const PdfiumDocument& doc, FPDF_PAGE page,
                                                 int32_t width, int32_t height);

// Whether a render_page on this thread failed at the library's memory budget since the last
// call, so that a step can tell that refusal from a page that is simply broken.
bool take_budget_refusal();

// UTF-16LE code units to UTF-8; an unpaired surrogate makes the whole text empty.
std::string utf16_to_utf8(const unsigned short* units, size_t count);

}  // namespace sealbook::pdf_reader
