/*
 * Opens a PDF through a private duplicate of the caller's descriptor, loads its pages and draws
 * them into self-freeing bitmaps. PDFium pulls blocks through read_block while the document is
 * open, so the descriptor and the access record live inside the document object. Failures travel
 * as text in the variant's second alternative; a budget refusal also sets a per-thread flag that
 * take_budget_refusal hands out once. Pages must be closed before their document.
 */
#include "engine/pdfium_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/step_answer.h"
#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {

// Fills the whole block or answers 0, since PDFium takes 1 to mean that every byte is there. The
// duplicated descriptor shares its file offset with the original, and pread leaves that offset
// alone.
int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const int fd = static_cast<const file::Descriptor*>(param)->get();
  // A larger position would turn negative in the cast to off_t.
  if (position > static_cast<unsigned long>(std::numeric_limits<off_t>::max())) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the file ended early, for instance because it shrank after its size was
    // taken.
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

thread_local bool t_budget_refused = false;

}  // namespace

bool take_budget_refusal() {
  return std::exchange(t_budget_refused, false);
}

std::string last_error_description(const PdfiumApi& api) {
  switch (api.FPDF_GetLastError()) {
    case FPDF_ERR_SUCCESS: return "no error reported";
    case FPDF_ERR_FILE: return "file not found or could not be opened";
    case FPDF_ERR_FORMAT: return "file not in PDF format or corrupted";
    case FPDF_ERR_PASSWORD: return "password required or incorrect password";
    case FPDF_ERR_SECURITY: return "unsupported security scheme";
    case FPDF_ERR_PAGE: return "page not found or content error";
    default: return "unknown error";
  }
}

std::variant<std::unique_ptr<PdfiumDocument>, std::string> PdfiumDocument::open(
    const PdfiumLibrary& lib, std::string_view path) {
  std::string name(path);
  if (file::has_nul(name)) return std::string("invalid file name");
  return open(lib, file::InputFile::open(name));
}

std::variant<std::unique_ptr<PdfiumDocument>, std::string> PdfiumDocument::open(
    const PdfiumLibrary& lib, const file::InputFile& input) {
  if (input.kind() == file::InputFile::Kind::Unopened)
    return std::string(std::strerror(input.open_error()));
  if (!input.is_regular()) return std::string("not a regular file");
  std::unique_ptr<PdfiumDocument> doc(new PdfiumDocument(lib.api()));
  doc->file_ = file::Descriptor(fcntl(input.fd(), F_DUPFD_CLOEXEC, 0));
  if (!doc->file_.valid()) return std::string(std::strerror(errno));
  doc->access_.m_FileLen = static_cast<unsigned long>(input.info().st_size);
  doc->access_.m_GetBlock = read_block;
  // PDFium reads through this address later on; it stays valid because the object sits on the heap
  // and cannot be copied or moved.
  doc->access_.m_Param = &doc->file_;
  const PdfiumApi& api = lib.api();
  // Declared after doc, so an early return releases the lock first and the destructor then takes
  // it again.
  PdfiumLock lock;
  doc->doc_ = api.FPDF_LoadCustomDocument(&doc->access_, nullptr);
  if (doc->doc_ == nullptr) return last_error_description(api);
  doc->form_info_.version = 1;
  doc->form_ = api.FPDFDOC_InitFormFillEnvironment(doc->doc_, &doc->form_info_);
  // Without a form the environment is dropped at once; the null form_ makes render_page skip its
  // form pass.
  if (doc->form_ != nullptr && api.FPDF_GetFormType(doc->doc_) == FORMTYPE_NONE) {
    api.FPDFDOC_ExitFormFillEnvironment(doc->form_);
    doc->form_ = nullptr;
  }
  return doc;
}

PdfiumDocument::~PdfiumDocument() {
  PdfiumLock lock;
  if (form_ != nullptr) api_.FPDFDOC_ExitFormFillEnvironment(form_);
  if (doc_ != nullptr) api_.FPDF_CloseDocument(doc_);
}

uint16_t PdfiumDocument::page_count() const {
  PdfiumLock lock;
  int count = api_.FPDF_GetPageCount(doc_);
  if (count <= 0) return 0;
  return count > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(count);
}

PageRef load_page(const PdfiumDocument& doc, int index) {
  return PageRef(doc.api().FPDF_LoadPage(doc.get(), index), PageCloser{&doc.api()});
}

TextPageRef load_text_page(const PdfiumDocument& doc, FPDF_PAGE page) {
  return TextPageRef(doc.api().FPDFText_LoadPage(page), TextPageCloser{&doc.api()});
}

std::variant<BitmapRef, std::string> render_page(const PdfiumDocument& doc, FPDF_PAGE page,
                                                 int32_t width, int32_t height) {
  const PdfiumApi& api = doc.api();
  if (width <= 0 || height <= 0)
    return "invalid bitmap size " + std::to_string(width) + "x" + std::to_string(height);
  // Both sides can pass while the bytes do not: 16384 x 16384 x 4 is 1 GiB against the 512 MiB
  // allowed.
  if (width > kMaxBitmapSide || height > kMaxBitmapSide ||
      int64_t{width} * height * 4 > kMaxBitmapBytes)
    return "bitmap of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels exceeds the limit of " + std::to_string(kMaxBitmapSide) +
           " pixels a side and " + std::to_string(kMaxBitmapBytes >> 20) + " MiB";
  BitmapRef bitmap(api.FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, nullptr, 0),
                   BitmapCloser{&api});
  if (!bitmap)
    return std::string("cannot create a bitmap of ") + std::to_string(width) + "x" +
           std::to_string(height);
  api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  // Drops a shortfall left by earlier work, so that the reading after the drawing speaks for this
  // page alone.
  if (api.FPDF_TakeMemoryShortfall != nullptr) (void)api.FPDF_TakeMemoryShortfall();
  // Annotations drawn, bytes in R, G, B, A order.
  constexpr int kFlags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;
  api.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, width, height, 0, kFlags);
  if (doc.form() != nullptr)
    api.FPDF_FFLDraw(doc.form(), bitmap.get(), page, 0, 0, width, height, 0, kFlags);
  // A page drawn without what it had no memory for is not the page.
  if (api.FPDF_TakeMemoryShortfall != nullptr) {
    // The budget comes in MiB and the text wants bytes: 256 becomes 268435456 and prints as 256
    // again. Widening before the shift keeps large budgets from overflowing.
    if (const unsigned long budget_mib = api.FPDF_TakeMemoryShortfall(); budget_mib > 0) {
      t_budget_refused = true;
      return too_much_memory_text(uint64_t{budget_mib} << 20);
    }
  }
  return bitmap;
}

std::string too_much_memory_text(uint64_t limit) {
  return "the file took too much memory (over " + std::to_string(limit >> 20) + " MiB)";
}

// A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An empty result can mean no input or malformed input; the caller cannot tell which.
std::string utf16_to_utf8(const unsigned short* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return {};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {};
    }
    text::append_utf8(out, cp);
  }
  return out;
}

}  // namespace sealbook::pdf_reader
