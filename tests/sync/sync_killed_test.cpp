// A sync_now killed in the middle of a push of 10,000 records, in a child process against the
// stand-in server of this one, then a cycle of this process on the same store: the server holds
// every record once, nothing is marked synced that the server lacks, and no record is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/held_child.h"
#include "sync/sync_fixture.h"

namespace sealbook::testing {
namespace {

using namespace sealbook::server;

constexpr int kRecords = 10000;

enum class KillPoint {
  push_arrives,      // the server has the request and stores nothing
  push_stored,       // the server stored the push; its answer never reaches the client
  during_the_marks,  // three of the ten batches of marks are committed, the fourth is not
};

struct KillCase {
  const char* name;
  KillPoint point;
};

const KillCase kKillCases[] = {
    {"PushArrives", KillPoint::push_arrives},
    {"PushStored", KillPoint::push_stored},
    {"DuringTheMarks", KillPoint::during_the_marks},
};

// Ends `pid` with SIGKILL and returns once it is dead (not reaped: its HeldChild does that).
void kill_and_wait(pid_t pid) {
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Counts the commits of the connection it is installed on; the fourth ends the process.
int commit_hook_kills_at_fourth(void* count) {
  if (++*static_cast<int*>(count) == 4) ::raise(SIGKILL);
  return 0;
}

class SyncKilled : public SyncFixture, public ::testing::WithParamInterface<KillCase> {
 protected:
  void seed_pending() {
    auto seeded = with_store_lock([](sqlite3* db) -> Result<void> {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = 0; i < kRecords; ++i) {
        auto id = insert_record(db, sample_record(i));
        if (!id.ok()) return std::move(id).error();
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      return ok_result();
    });
    ASSERT_TRUE(seeded.ok()) << seeded.error().message();
  }

  // The sync ids the server holds live, each with how many live rows carry its record's key.
  void expect_each_record_once_on_the_server() {
    std::set<std::string> keys;
    size_t live = 0;
    for (const auto& r : standin.sync().records(kAnn)) {
      if (r.deleted_at) continue;
      ++live;
      auto record = parse_fit_test_record(r.record_data);
      ASSERT_TRUE(record.ok());
      keys.insert(record->id_number + "|" + record->last_name);
    }
    EXPECT_EQ(live, static_cast<size_t>(kRecords));
    EXPECT_EQ(keys.size(), static_cast<size_t>(kRecords));
  }

  // Every row marked synced holds a sync id the server holds live.
  void expect_nothing_synced_that_the_server_lacks() {
    std::set<std::string> held;
    for (const auto& r : standin.sync().records(kAnn)) {
      if (!r.deleted_at) held.insert(r.sync_id);
    }
    auto rows = with_store_lock([](sqlite3* db) -> Result<std::vector<std::string>> {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT IFNULL(sync_id, '') FROM fit_tests WHERE is_synced = 1", -1,
                         &stmt, nullptr);
      std::vector<std::string> ids;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
      sqlite3_finalize(stmt);
      return ids;
    });
    ASSERT_TRUE(rows.ok());
    size_t lacking = 0;
    for (const auto& id : *rows) lacking += held.count(id) == 0 ? 1 : 0;
    EXPECT_EQ(lacking, 0u) << "of " << rows->size() << " rows marked synced";
  }
};

TEST_P(SyncKilled, TheNextCycleLeavesEveryRecordOnceOnTheServer) {
  const KillPoint point = GetParam().point;
  seed_pending();
  // The child opens the store for itself; this process closes its connection until the child
  // is gone.
  reset_store_for_testing();

  int go[2], ready[2];  // this process -> child: the push is stored; child -> this: hook set
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  fixtures::HeldChild child([&]() -> char {
    ::close(go[1]);
    ::close(ready[0]);
    if (!init_database().ok()) return 'D';
    std::thread marks_watch;
    static int commits = 0;
    if (point == KillPoint::during_the_marks) {
      // From the stored push on, every commit of the store is a batch of marks.
      marks_watch = std::thread([&] {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) return;
        (void)with_store_lock([](sqlite3* db) -> Result<void> {
          sqlite3_commit_hook(db, commit_hook_kills_at_fourth, &commits);
          return ok_result();
        });
        (void)!::write(ready[1], &byte, 1);
      });
    }
    auto status = sync_now(session);
    if (marks_watch.joinable()) marks_watch.join();
    return status.ok() ? 'S' : 'F';
  });
  ::close(go[0]);
  ::close(ready[1]);

  const pid_t pid = child.pid();
  if (point == KillPoint::push_arrives) {
    standin.script("POST", "/api/sync/push",
                   {.status = 503, .body = "{}", .on_arrival = [pid] { kill_and_wait(pid); }});
  } else if (point == KillPoint::push_stored) {
    standin.sync().set_push_stored_hook([pid] { kill_and_wait(pid); });
  } else {
    standin.sync().set_push_stored_hook([&] {
      char byte = 'G';
      (void)!::write(go[1], &byte, 1);
      (void)!::read(ready[0], &byte, 1);  // the hook is set, or the child is gone
    });
  }
  EXPECT_EQ(child.report(), '\0') << "the child's sync was not killed";
  const int status = child.kill();
  standin.sync().set_push_stored_hook({});
  ::close(go[1]);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  ASSERT_TRUE(init_database().ok());
  expect_nothing_synced_that_the_server_lacks();
  if (point == KillPoint::during_the_marks) {
    EXPECT_EQ(*db_count_synced_records(), 3000);
  }

  auto next = sync_now(session);
  ASSERT_TRUE(next.ok()) << next.error();
  expect_each_record_once_on_the_server();
  expect_nothing_synced_that_the_server_lacks();
  EXPECT_EQ(next->total_count, kRecords);
  EXPECT_EQ(next->synced_count, kRecords);
  EXPECT_EQ(next->pending_changes, 0);
}

INSTANTIATE_TEST_SUITE_P(AtEachPoint, SyncKilled, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sealbook::testing
