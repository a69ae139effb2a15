// The backup file reader on any text: a clear error with its line and column, or the backup's
// records, which write back into a backup that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/backup_file.h"

using namespace sealbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = server::parse_backup_text(text);
  if (!read.ok()) {
    if (read.error().message.empty()) fuzz::property_failed("backup error without a message");
    return 0;
  }
  auto again = server::parse_backup_text(server::backup_text(read.value().fit_tests, "2024-01-01T00:00:00Z"));
  if (!again.ok() || again.value().fit_tests != read.value().fit_tests) {
    fuzz::property_failed("backup round trip");
  }
  return 0;
}
