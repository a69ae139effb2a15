#include "server/backup_file.h"

#include <array>
#include <bitset>
#include <functional>

#include "database/store.h"
#include "server/server_config.h"
#include "util/crypto.h"
#include "util/time.h"

namespace sealbook::server {

namespace {

using FieldReader = std::function<bool(JsonTextReader&, size_t)>;

// One struct level of the backup text: object (any key order, unknown keys skipped, each key
// once and all required) or an array of the values in key order.
template <size_t N>
bool read_struct(JsonTextReader& reader, const std::array<std::string_view, N>& keys,
                 std::string_view struct_name, const FieldReader& read_field) {
  if (reader.failed()) return false;
  int c = reader.peek();
  const std::string expected = "struct " + std::string(struct_name) + " with " + std::to_string(N) +
                               (N == 1 ? " element" : " elements");
  if (c == '[') {
    reader.expect('[', "");
    bool first = true, done = false;
    for (size_t i = 0; i < N; ++i) {
      if (!reader.next_element(first, done)) return false;
      if (done)
        return reader.fail("invalid length " + std::to_string(i) + ", expected " + expected);
      if (!read_field(reader, i)) return false;
    }
    if (!reader.next_element(first, done)) return false;
    if (!done) return reader.fail("trailing characters");
    return true;
  }
  if (c != '{') return reader.fail_invalid_type("struct " + std::string(struct_name));
  reader.expect('{', "");
  std::bitset<N> seen;
  bool first = true, done = false;
  std::string key;
  while (reader.next_member(first, key, done) && !done) {
    size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N) {
      if (!reader.skip_value()) return false;
      continue;
    }
    if (seen.test(i)) return reader.fail("duplicate field `" + std::string(keys[i]) + "`");
    seen.set(i);
    if (!read_field(reader, i)) return false;
  }
  if (reader.failed()) return false;
  for (size_t i = 0; i < N; ++i) {
    if (!seen.test(i)) return reader.fail("missing field `" + std::string(keys[i]) + "`");
  }
  return true;
}

constexpr std::array<std::string_view, 5> kBackupKeys = {"backup_version", "backup_timestamp",
                                                         "app_version", "data", "metadata"};
constexpr std::array<std::string_view, 1> kContentKeys = {"fit_tests"};
constexpr std::array<std::string_view, 1> kMetadataKeys = {"total_records"};

// Takes one record; false ends the reading there, as a failure.
using RecordVisit = std::function<bool(const FitTestRecord&)>;

// The backup document; each record of fit_tests goes to `each` as soon as it is read.
bool read_backup(JsonTextReader& reader, BackupData& out, const RecordVisit& each) {
  return read_struct(reader, kBackupKeys, "BackupData", [&](JsonTextReader& r, size_t i) {
    switch (i) {
      case 0: return r.read_string(out.backup_version);
      case 1: return r.read_string(out.backup_timestamp);
      case 2: return r.read_string(out.app_version);
      case 3:
        return read_struct(r, kContentKeys, "BackupDataContent", [&](JsonTextReader& rr, size_t) {
          return fit_test_record_list_visit(rr, [&](const FitTestRecord& record) {
            if (!each(record)) rr.fail("the reading was stopped");
          });
        });
      default:
        return read_struct(r, kMetadataKeys, "BackupMetadata", [&](JsonTextReader& rr, size_t) {
          return rr.read_integer(out.total_records, 0, INT64_MAX, "u64");
        });
    }
  });
}

// read_backup_text whose reading ends, failed, at the first record that `each` refuses.
JsonRead<BackupData> read_backup_text_while(std::string_view text, const RecordVisit& each) {
  JsonTextReader reader(text);
  BackupData data;
  if (!read_backup(reader, data, each) || !reader.finish()) return reader.error();
  return data;
}

}  // namespace

std::string backup_text(const std::vector<FitTestRecord>& records, std::string_view timestamp) {
  std::string out;
  out.reserve(256 + records.size() * 1024);
  out += R"({"backup_version":"1.0","backup_timestamp":)";
  append_json_string(out, timestamp);
  out += R"(,"app_version":)";
  append_json_string(out, kAppVersion);
  out += R"(,"data":{"fit_tests":)";
  fit_test_records_serialize(records, out);
  out += R"(},"metadata":{"total_records":)";
  out += std::to_string(records.size());
  out += "}}";
  return out;
}

JsonRead<BackupData> parse_backup_text(std::string_view text) {
  BackupData data;
  auto read = read_backup_text(text, [&](const FitTestRecord& record) { data.fit_tests.push_back(record); });
  if (!read.ok()) return read.error();
  BackupData out = std::move(read).value();
  out.fit_tests = std::move(data.fit_tests);
  return out;
}

JsonRead<BackupData> read_backup_text(std::string_view text,
                                      const std::function<void(const FitTestRecord&)>& each) {
  return read_backup_text_while(text, [&](const FitTestRecord& record) {
    each(record);
    return true;
  });
}

ServerResult<LocalBackupResult> build_backup_json() {
  auto records = db_get_all_records();
  if (!records.ok()) return error_text("Failed to get records: " + records.error().message());
  // The record writer cannot fail, so "Failed to serialize backup" has no cause here.
  LocalBackupResult result;
  result.json_string = backup_text(*records, time_util::format_rfc3339(time_util::now_utc()));
  result.record_count = static_cast<int64_t>(records->size());
  result.checksum = crypto::sha256_hex(result.json_string);
  return result;
}

ServerResult<RestoreResult> restore_backup_text(std::string_view text, bool merge) {
  // Read twice rather than kept: the first reading checks the whole text before the store is
  // touched, the second hands the records to the restore one at a time, so memory holds the
  // text and one record, however large the backup.
  RestoreResult result;
  auto checked = read_backup_text(text, [&](const FitTestRecord&) { ++result.total_count; });
  if (!checked.ok()) return error_text("Invalid backup format: " + checked.error().text());
  auto records = [&](const RestoreVisit& restore) -> Result<void> {
    Result<void> restored = ok_result();
    // The first failure ends the reading too: a restore stopped by the exit step lets go of
    // the store at once, not after the rest of the text.
    auto read = read_backup_text_while(text, [&](const FitTestRecord& record) {
      restored = restore(record);
      return restored.ok();
    });
    if (!restored.ok()) return restored;
    // The same text read the same way: it cannot fail now.
    if (!read.ok()) return AppError::database(DbError::other(read.error().text()));
    return ok_result();
  };
  auto done = db_restore_records(merge, records, result.skipped_count, result.restored_count);
  if (!done.ok()) return error_text("Failed to restore backup: " + done.error().message());
  return result;
}

Json local_backup_json(const LocalBackupResult& result) {
  Json out = Json::object();
  out["json_string"] = result.json_string;
  out["record_count"] = result.record_count;
  out["checksum"] = result.checksum;
  return out;
}

Json restore_result_json(const RestoreResult& result) {
  Json out = Json::object();
  out["restored_count"] = result.restored_count;
  out["skipped_count"] = result.skipped_count;
  out["total_count"] = result.total_count;
  return out;
}

}  // namespace sealbook::server
