/*
 * Turns a record into JSON text once its data fields and four bookkeeping texts have passed a
 * UTF-8 check; the first bad one ends the call with an error naming it.
 */
#include "server/record_payload.h"

#include "database/record_json.h"
#include "util/text.h"

namespace sealbook::server {

ServerResult<std::string> record_to_json(const FitTestRecord& record) {
  auto check = [](std::string_view name, std::string_view value) -> std::optional<std::string> {
    if (text::is_valid_utf8(value)) return std::nullopt;
    return "Failed to serialize record: invalid UTF-8 in `" + std::string(name) + "`";
  };
  // Names and member pointers are paired by index, so both tables must keep the same order.
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    if (auto bad = check(kRecordDataFieldNames[i], record.*kRecordDataFields[i]))
      return error_text(*bad);
  }
  const std::pair<std::string_view, const std::optional<std::string>*> bookkeeping[] = {
      {"created_at", &record.created_at},
      {"sync_id", &record.sync_id},
      {"updated_at", &record.updated_at},
      {"deleted_at", &record.deleted_at}};
  for (const auto& [name, value] : bookkeeping) {
    // An absent value has no text to check.
    if (*value) {
      if (auto bad = check(name, **value)) return error_text(*bad);
    }
  }
  return fit_test_record_to_json(record);
}

}  // namespace sealbook::server
