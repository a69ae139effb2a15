// Repair of OCR output of a fit-test report: fix-ups of frequent misreadings and the rebuilding
// of the exercise table and the respirator block. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sealbook {

// The repaired text of one OCR pass over a report (all pages).
std::string clean_ocr_text(std::string_view text);

}  // namespace sealbook
