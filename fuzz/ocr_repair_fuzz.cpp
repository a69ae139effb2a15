// OCR text repair on any text: the fix-ups, the section split and both reconstructions, then the
// parse that follows them in the import.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extractor/ocr_repair/ocr_repair.h"
#include "extractor/parser/parser.h"

using namespace sealbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string cleaned = clean_ocr_text(text);
  for (const std::string& section : split_report_sections(text)) {
    (void)reconstruct_exercise_table(section);
    (void)reconstruct_respirator_block(section);
  }
  (void)parse_report_text(cleaned);
  return 0;
}
