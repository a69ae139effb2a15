// Report validation and the record parse on any text: a clear error or a record, never a crash
// or a runaway pattern.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/parser/parser.h"
#include "fuzz_support.h"

using namespace sealbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ValidationResult validation = validate_report_text(text);
  (void)validation;
  auto required = require_valid_report(text);
  auto parsed = parse_report_text(text);
  if (!required.ok() && parsed.ok()) fuzz::property_failed("an invalid report parsed");
  if (!parsed.ok() && parsed.error().message().empty()) fuzz::property_failed("empty parse error");
  return 0;
}
