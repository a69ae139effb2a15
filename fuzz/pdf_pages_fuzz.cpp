// The PDF editor's page views on any file: page count, a page's size and a small render. The
// first two bytes pick the page and the scale; the rest is the file.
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
  if (size < 2) return 0;
  const uint32_t page = data[0] % 4;                     // 0 reads as the first page
  const float scale = 0.05f + 0.05f * (data[1] % 8);     // up to 0.4: small bitmaps, fast runs
  static const std::string path = (fuzz::work_folder() / "input.pdf").string();
  fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  auto count = pdf_reader::get_pdf_page_count(path);
  auto page_size = pdf_reader::get_pdf_page_size(path, page);
  auto image = pdf_reader::render_pdf_page(path, page, scale);
  if (image.ok() && image.value().rfind("data:image/png;base64,", 0) != 0) {
    fuzz::property_failed("a render is a PNG data URL");
  }
  if (count.ok() && page_size.ok() && page > count.value()) {
    fuzz::property_failed("a size for a page past the end");
  }
  return 0;
}
