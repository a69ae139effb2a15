// The text engines on any file: poppler, MuPDF, and PDFium with its OCR fallback, each on its
// own (the chain stops at the first engine with text, which would leave the later ones unfuzzed).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/pdf_reader/pdf_reader.h"
#include "fuzz_support.h"

using namespace sealbook;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::pin_pdfium();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (fuzz::work_folder() / "input.pdf").string();
  fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  (void)pdf_reader::extract_with_poppler(path);
  (void)pdf_reader::extract_with_mupdf(path);
  (void)pdf_reader::extract_with_pdfium_or_ocr(path);
  return 0;
}
