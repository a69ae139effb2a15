// The exchanges beside another sync: another process holding the data folder's sync lock, and
// many cycles of this process queued while the server is slow to answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "app/task_runtime.h"
#include "fixtures/held_child.h"
#include "server/raw_socket_server.h"
#include "sync/sync_fixture.h"
#include "util/file_lock.h"

namespace sealbook::testing {
namespace {

using namespace sealbook::server;
using namespace std::chrono_literals;

constexpr const char* kOtherProcessSyncing =
    "Another Sealbook process is syncing this data folder; try again when it has finished";

struct Exchange {
  const char* name;
  std::function<std::optional<std::string>(SessionStore&)> run;  // the error text, if any
};

template <typename T>
std::optional<std::string> error_of(const ServerResult<T>& r) {
  return r.ok() ? std::nullopt : std::optional<std::string>(r.error());
}

const Exchange kExchanges[] = {
    {"sync_now", [](SessionStore& s) { return error_of(sync_now(s)); }},
    {"sync_pull", [](SessionStore& s) { return error_of(pull_changes(s)); }},
    {"sync_push", [](SessionStore& s) { return error_of(push_changes(s)); }},
    {"sync_full", [](SessionStore& s) { return error_of(sync_full(s)); }},
};

class SyncBesideAnotherProcess : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    const auto lock = (std::filesystem::path(*open_store_folder()) / "sealbook_sync.lock").string();
    holder_ = std::make_unique<fixtures::HeldChild>(
        [lock] { return (held_slot() = file::FileLock::acquire(lock)) ? 'H' : 'F'; });
    ASSERT_EQ(holder_->report(), 'H');
  }
  void TearDown() override {
    if (holder_) {
      EXPECT_EQ(holder_->finish(), 0);
    }
    SyncFixture::TearDown();
  }
  static file::FileLock& held_slot() {
    static file::FileLock slot;  // the child's, kept until it ends
    return slot;
  }
  std::unique_ptr<fixtures::HeldChild> holder_;
};

// Signed out, each exchange answers at once, however long it would wait for the lock.
TEST_F(SyncBesideAnotherProcess, ASignedOutExchangeAnswersWithoutWaitingForTheLock) {
  SyncLockWait wait(10s);  // long enough that a wait first answers the other text
  session.erase("auth_access_token");
  store_local(sample_record(1));
  for (const auto& exchange : kExchanges) {
    EXPECT_EQ(exchange.run(session), "Not logged in") << exchange.name;
  }
  EXPECT_TRUE(standin.requests().empty());
}

// Signed in, each exchange waits its limit, then gives up with the text, having sent nothing.
TEST_F(SyncBesideAnotherProcess, ASignedInExchangeGivesUpAfterItsWaitWithoutARequest) {
  auto busy_calls = std::make_shared<std::atomic<int>>(0);
  SyncLockWait wait(100ms, [busy_calls] { ++*busy_calls; });
  store_local(sample_record(1));
  for (const auto& exchange : kExchanges) {
    EXPECT_EQ(exchange.run(session), kOtherProcessSyncing) << exchange.name;
  }
  EXPECT_EQ(busy_calls->load(), 4);
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_EQ(*db_count_unsynced_records(), 1);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id IS NOT NULL"), 0);

  // Once the other process is done, the next cycle runs.
  EXPECT_EQ(holder_->finish(), 0);
  holder_.reset();
  EXPECT_EQ(error_of(sync_now(session)), std::nullopt);
  EXPECT_EQ(*db_count_unsynced_records(), 0);
}

// A server that trickles its answers is cut off after the low-speed window with the time-out
// text, and the data folder's sync lock is free again for the next cycle.
TEST_F(SyncFixture, ATrickledAnswerEndsTheExchangeAndFreesTheLock) {
  server::set_http_timeouts_for_testing({std::chrono::seconds(5), std::chrono::seconds(1), 1024});
  // Some 30 s at 2 bytes a second, for every request.
  RawSocketServer raw(RawSocketServer::trickle(
      "", RawSocketServer::http_reply(
              200, R"({"records":[],"cursor":"c","deleted":[],"has_more":false})")));
  ASSERT_TRUE(set_server_base_url_for_testing(raw.base_url()));
  store_local(sample_record(1));
  const auto lock = (std::filesystem::path(*open_store_folder()) / "sealbook_sync.lock").string();
  for (const auto& exchange : kExchanges) {
    EXPECT_EQ(exchange.run(session), "Connection timed out. Please try again.") << exchange.name;
    EXPECT_TRUE(file::FileLock::try_acquire(lock).held()) << exchange.name;
  }
  EXPECT_EQ(*db_count_unsynced_records(), 1);
}

// Many sync_now through the dispatcher while the server holds its pull answers: they run one at
// a time on one worker, so the other commands keep answering meanwhile.
TEST(SyncCommandsQueued, WaitingCyclesLeaveTheWorkersToOtherCommands) {
  clear_proxy_environment();
  StandinServer standin;
  ASSERT_TRUE(set_server_base_url_for_testing(standin.base_url()));
  fixtures::TempStore store;
  standin.add_account({.id = 42, .email = kAnn, .password = "pw"});
  TokenPair pair = standin.issue_tokens(kAnn);
  ASSERT_TRUE(db_save_auth_session(pair.access_token, pair.refresh_token,
                                   SessionAccount{.id = 42, .email = kAnn, .email_verified = true})
                  .ok());
  ASSERT_TRUE(db_save_setting("auth_device_id", "device-1").ok());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most_in_flight = std::make_shared<std::atomic<int>>(0);
  auto arrived = std::make_shared<std::promise<void>>();
  auto first_arrival = arrived->get_future();
  auto arrivals = std::make_shared<std::atomic<int>>(0);
  standin.script_always(
      "GET", "/api/sync/pull",
      {.body = R"({"records":[],"cursor":"c","deleted":[],"has_more":false})",
       .on_arrival = [=] {
         int now = ++*in_flight;
         int seen = most_in_flight->load();
         while (now > seen && !most_in_flight->compare_exchange_weak(seen, now)) {
         }
         if (++*arrivals == 1) arrived->set_value();
         released.wait();
         --*in_flight;
       }});

  test_support::FakeApp app;
  auto send = [&](std::string name, Json args) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    CommandCall call{std::move(name), Payload(std::move(args)),
                     [answer](const Answer& a) { answer->set_value(a.encode()); }};
    if (!dispatch_command(std::move(call), app)) answer->set_value("<not taken>");
    return future;
  };

  const size_t cycles = task_worker_count() + 2;  // more than the pool has workers
  std::vector<std::future<std::string>> syncs;
  for (size_t i = 0; i < cycles; ++i) syncs.push_back(send("sync_now", Json::object()));
  ASSERT_EQ(first_arrival.wait_for(120s), std::future_status::ready);

  // The server still holds the first cycle's pull; every other command answers meanwhile.
  std::vector<std::pair<std::string, std::future<std::string>>> others;
  others.emplace_back("save_setting", send("save_setting", {{"key", "theme"}, {"value", "dark"}}));
  others.emplace_back("get_setting", send("get_setting", {{"key", "theme"}}));
  others.emplace_back("get_record_count", send("get_record_count", Json::object()));
  others.emplace_back("get_records", send("get_records", {{"page", 1}, {"pageSize", 10}}));
  std::vector<std::string> answers;
  for (auto& [name, future] : others) {
    const bool answered = future.wait_for(120s) == std::future_status::ready;
    EXPECT_TRUE(answered) << name << " waited behind the queued cycles";
    answers.push_back(answered ? future.get() : "");
  }
  EXPECT_EQ(answers[0], "null");
  EXPECT_EQ(answers[1], R"("dark")");
  EXPECT_EQ(answers[2], "0");
  EXPECT_EQ(arrivals->load(), 1);

  release.set_value();
  for (auto& sync : syncs) {
    ASSERT_EQ(sync.wait_for(120s), std::future_status::ready);
    EXPECT_NE(sync.get().find("\"pending_changes\":0"), std::string::npos);
  }
  EXPECT_EQ(arrivals->load(), static_cast<int>(cycles));
  EXPECT_EQ(most_in_flight->load(), 1);
  standin.clear_scripts();
  (void)set_server_base_url_for_testing("");
}

}  // namespace
}  // namespace sealbook::testing
