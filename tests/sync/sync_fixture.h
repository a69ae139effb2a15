// A record store and a signed-in session against a fresh stand-in server, for the sync suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "database/record_json.h"
#include "database/store.h"
#include "fixtures/temp_store.h"
#include "server/server_fixture.h"
#include "server/sync.h"

namespace sealbook::testing {

inline constexpr const char* kAnn = "ann@example.com";

// A record that differs from record(j) for j != i in the duplicate columns.
inline FitTestRecord sample_record(int i) {
  FitTestRecord r;
  r.id_number = "ID-" + std::to_string(i);
  r.last_name = "Last" + std::to_string(i);
  r.first_name = "First";
  r.company = "Acme";
  r.location = "Plant \"7\"";
  r.test_date = "2024-03-01";
  r.test_time = "10:" + std::to_string(10 + i % 50);
  r.respirator = "Half mask";
  r.overall_fit_factor = std::to_string(100 + i);
  r.overall_pass = "Pass";
  return r;
}

inline int64_t store_local(const FitTestRecord& r) {
  auto stored = db_store_watched_record(r);
  EXPECT_TRUE(stored.ok());
  return stored.ok() && stored->record_id ? *stored->record_id : 0;
}

// The query value of `name` in a logged request target, still encoded.
inline std::string query_value(const std::string& target, const std::string& name) {
  size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string query = target.substr(q + 1);
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

// How long the exchanges wait for another process's sync while it lives, and what they call
// when they find it busy; the usual minute again afterwards.
class SyncLockWait {
 public:
  explicit SyncLockWait(std::chrono::milliseconds limit, std::function<void()> on_busy = {}) {
    server::set_sync_lock_wait_for_testing(limit, std::move(on_busy));
  }
  ~SyncLockWait() { server::set_sync_lock_wait_for_testing(std::chrono::milliseconds(0)); }
  SyncLockWait(const SyncLockWait&) = delete;
  SyncLockWait& operator=(const SyncLockWait&) = delete;
};

class SyncFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    sign_in();
  }

  void seed_server(int from, int to) {
    for (int i = from; i < to; ++i) {
      standin.sync().put(kAnn, "s-" + std::to_string(i), fit_test_record_to_json(sample_record(i)));
    }
  }

  fixtures::TempStore store;
};

}  // namespace sealbook::testing
