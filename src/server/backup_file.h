// The backup text: one compact JSON document holding every live record, its checksum, and the
// restore that reads such a text back into the record store. Any command thread may call these.
//
//   auto made = build_backup_json();           // text + count + checksum
//   auto back = restore_backup_text(made->json_string, /*merge=*/true);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "database/record.h"
#include "database/record_json.h"
#include "server/server_result.h"

namespace sealbook::server {

struct LocalBackupResult {
  std::string json_string;
  int64_t record_count = 0;
  std::string checksum;  // sha256_hex of json_string; travels beside the text, never inside it
};

struct RestoreResult {
  uint64_t restored_count = 0;
  uint64_t skipped_count = 0;
  uint64_t total_count = 0;
};

// The backup document as read: only the records are used.
struct BackupData {
  std::string backup_version;
  std::string backup_timestamp;
  std::string app_version;
  std::vector<FitTestRecord> fit_tests;
  int64_t total_records = 0;
};

// The text of `records` stamped with `timestamp`, in the fixed key order. Pure.
std::string backup_text(const std::vector<FitTestRecord>& records, std::string_view timestamp);

// Reads a backup text strictly: every key required once, unknown keys skipped, array form
// accepted, only white space after it. The error carries the reader's line and column.
JsonRead<BackupData> parse_backup_text(std::string_view text);
// The same reading, except that each record of fit_tests goes to `each`, in order, as soon as
// it is read, and is not kept: the answer's fit_tests stays empty.
JsonRead<BackupData> read_backup_text(std::string_view text,
                                      const std::function<void(const FitTestRecord&)>& each);

// Every live record, newest first, stamped now. "Failed to get records: {}" on a store failure.
ServerResult<LocalBackupResult> build_backup_json();

// "Invalid backup format: {}" (store untouched) or "Failed to restore backup: {}".
ServerResult<RestoreResult> restore_backup_text(std::string_view text, bool merge);

// {"json_string":..,"record_count":..,"checksum":..} and
// {"restored_count":..,"skipped_count":..,"total_count":..}.
Json local_backup_json(const LocalBackupResult& result);
Json restore_result_json(const RestoreResult& result);

}  // namespace sealbook::server
