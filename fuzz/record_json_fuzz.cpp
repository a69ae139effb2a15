// The record JSON reader on any text: a clear error or a record; what it reads must write back
// into a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/record_json.h"
#include "fuzz_support.h"

using namespace sealbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto one = parse_fit_test_record(text);
  if (one.ok()) {
    auto again = parse_fit_test_record(fit_test_record_to_json(one.value()));
    if (!again.ok() || !(again.value() == one.value())) fuzz::property_failed("record round trip");
  } else if (one.error().text().empty()) {
    fuzz::property_failed("record error without a message");
  }

  auto list = parse_fit_test_record_list(text);
  if (list.ok()) {
    auto again = parse_fit_test_record_list(fit_test_records_to_json(list.value()));
    if (!again.ok() || again.value() != list.value()) fuzz::property_failed("list round trip");
  }
  return 0;
}
