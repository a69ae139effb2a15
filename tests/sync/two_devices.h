// Two or three installations signed in to one stand-in account, each with its own database.
// The process has one record store, so a test switches it between their folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/record_json.h"
#include "database/store.h"
#include "exporter/csv.h"
#include "exporter/csv_store.h"
#include "exporter/record_export.h"
#include "sync/sync_fixture.h"

namespace sealbook::testing {

namespace fs = std::filesystem;
using namespace sealbook::server;

struct Installation {
  fs::path folder;
  MemorySession session;
};

class SyncEndToEnd : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "sealbook-sync-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    a_.folder = root_ / "a";
    b_.folder = root_ / "b";
    c_.folder = root_ / "c";
    sign_in(a_.session);
    sign_in(b_.session);
    sign_in(c_.session);
  }
  void TearDown() override {
    reset_store_for_testing();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ServerFixture::TearDown();
  }

  // Makes `device`'s database the process's record store.
  void use(Installation& device) {
    reset_store_for_testing();
    setenv("XDG_DATA_HOME", (device.folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (device.folder / "config").c_str(), 1);
    ASSERT_TRUE(init_database().ok());
  }

  void sync(Installation& device) {
    use(device);
    auto status = sync_now(device.session);
    ASSERT_TRUE(status.ok()) << status.error();
  }

  // The live records as JSON without the installation's own bookkeeping.
  std::set<std::string> shared_view(Installation& device) {
    use(device);
    auto records = db_get_all_records();
    EXPECT_TRUE(records.ok());
    std::set<std::string> out;
    for (auto r : *records) {
      r.id.reset();
      r.created_at.reset();
      r.updated_at.reset();
      r.is_synced.reset();
      out.insert(fit_test_record_to_json(r));
    }
    return out;
  }

  // The data of the live records alone (sync ids aside too), as JSON.
  static std::string data_of(FitTestRecord r) {
    r.id.reset();
    r.created_at.reset();
    r.sync_id.reset();
    r.updated_at.reset();
    r.deleted_at.reset();
    r.is_synced.reset();
    return fit_test_record_to_json(r);
  }
  std::multiset<std::string> data_view(Installation& device) {
    use(device);
    auto records = db_get_all_records();
    EXPECT_TRUE(records.ok());
    std::multiset<std::string> out;
    for (const auto& r : *records) out.insert(data_of(r));
    return out;
  }
  // The data of the server's records that are not deleted.
  std::multiset<std::string> server_data() {
    std::multiset<std::string> out;
    for (const auto& r : standin.sync().records(kAnn)) {
      if (r.deleted_at) continue;
      auto record = parse_fit_test_record(r.record_data);
      EXPECT_TRUE(record.ok());
      if (record.ok()) out.insert(data_of(*record));
    }
    return out;
  }

  // A deletes its newest record, then A and B sync: the record deleted.
  FitTestRecord delete_newest_on_a_then_sync_both() {
    use(a_);
    auto victim = db_get_all_records()->front();
    EXPECT_TRUE(db_delete_record(*victim.id).ok());
    sync(a_);
    sync(b_);
    return victim;
  }

  std::optional<int64_t> id_of(const std::string& id_number) {
    auto records = db_get_all_records();
    if (!records.ok()) return std::nullopt;
    for (const auto& r : *records) {
      if (r.id_number == id_number) return r.id;
    }
    return std::nullopt;
  }

  // Live records, and records still to be pushed, on a device.
  int64_t live_on(Installation& device) {
    use(device);
    return *db_count_records();
  }
  int64_t pending_on(Installation& device) {
    use(device);
    return *db_count_unsynced_records();
  }

  // A fresh account on the server and fresh devices, for the next case of a table.
  void start_over() {
    standin.sync().clear(kAnn);
    std::error_code ec;
    for (auto* device : {&a_, &b_, &c_}) fs::remove_all(device->folder, ec);
  }

  // The server's records that are not deleted.
  size_t live_on_server() {
    size_t live = 0;
    for (const auto& r : standin.sync().records(kAnn)) live += r.deleted_at ? 0 : 1;
    return live;
  }

  fs::path root_;
  Installation a_, b_, c_;  // c_ stays fresh until a test first syncs it
};

// A CSV file of `records` in the program's export columns, each record's sync id beside them.
inline std::string csv_with_sync_ids(const std::vector<FitTestRecord>& records) {
  std::vector<std::string_view> header(kRecordDataFieldNames.begin(), kRecordDataFieldNames.end());
  header.push_back("sync_id");
  std::string out;
  csv::append_row(out, header);
  for (const auto& r : records) {
    auto row = record_to_row(r);
    row.push_back(r.sync_id ? std::string_view(*r.sync_id) : std::string_view());
    csv::append_row(out, row);
  }
  return out;
}

// Writes `text` to `path` and imports it as a CSV file: the number of records imported.
inline uint64_t import_csv_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  auto imported = import_csv_file(path.string());
  EXPECT_TRUE(std::holds_alternative<CsvImportResult>(imported));
  return std::holds_alternative<CsvImportResult>(imported)
             ? std::get<CsvImportResult>(imported).imported
             : 0;
}

}  // namespace sealbook::testing
