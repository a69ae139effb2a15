#include "extractor/ocr_repair/ocr_repair.h"

namespace sealbook {

// Placeholder until the repair rules land: the text passes unchanged.
std::string clean_ocr_text(std::string_view text) { return std::string(text); }

}  // namespace sealbook
