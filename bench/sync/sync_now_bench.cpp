// sync_now against the stand-in server on loopback.
// BM_SyncNowPending: 10,000 pending records: one pull of an empty account, one push of every
// record, the status. Peak memory is the process's high-water mark (VmHWM) during the call.
// BM_EchoPullAfterPush: a cycle pushes 5,000 pending records, then the next cycle pulls them all
// back from the server's change log (50 pages) and writes each over its row; the counters give
// both cycles' seconds and the pull's share of the push (the goal: at most 1.5).
// BM_SyncNowTrickledAnswer: the server sends its pull answer at 2 bytes a second; the seconds
// until sync_now answers and whether the data folder's sync lock is free then.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/temp_store.h"
#include "peak_memory.h"
#include "server/server_fixture.h"
#include "server/raw_socket_server.h"
#include "server/sync.h"
#include "util/file_lock.h"

namespace sealbook {
namespace {

// `count` pending records in one transaction.
Result<void> seed_pending(int count) {
  return with_store_lock([count](sqlite3* db) -> Result<void> {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      FitTestRecord r;
      r.id_number = "ID-" + std::to_string(i);
      r.last_name = "Last" + std::to_string(i);
      r.first_name = "First";
      r.company = "Acme Manufacturing";
      r.test_date = "2024-03-01";
      r.test_time = "10:00";
      r.respirator = "Half mask";
      r.overall_fit_factor = std::to_string(100 + i);
      r.overall_pass = "Pass";
      auto id = insert_record(db, r);
      if (!id.ok()) return std::move(id).error();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return ok_result();
  });
}

// A stand-in with a signed-in session, and an empty store.
struct Bench {
  Bench() {
    testing::clear_proxy_environment();
    (void)server::set_server_base_url_for_testing(standin.base_url());
    standin.add_account({.id = 1, .email = "bench@example.com", .password = "x"});
    auto pair = standin.issue_tokens("bench@example.com");
    session.login_as(pair.access_token, pair.refresh_token);
    session.set("auth_device_id", "bench");
  }
  ~Bench() { (void)server::set_server_base_url_for_testing(""); }
  testing::StandinServer standin;
  testing::MemorySession session;
  fixtures::TempStore store;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SyncNowPending(benchmark::State& state) {
  constexpr int kRecords = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    auto seeded = seed_pending(kRecords);
    if (!seeded.ok()) state.SkipWithError(seeded.error().message().c_str());
    bench::reset_peak_rss();
    state.ResumeTiming();
    auto status = server::sync_now(bench->session);
    if (!status.ok() || status->synced_count != kRecords) state.SkipWithError("sync_now failed");
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
}
BENCHMARK(BM_SyncNowPending)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EchoPullAfterPush(benchmark::State& state) {
  constexpr int kRecords = 5000;
  double push_seconds = 0, pull_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    auto seeded = seed_pending(kRecords);
    if (!seeded.ok()) state.SkipWithError(seeded.error().message().c_str());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto pushed = server::sync_now(bench->session);
    push_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto pulled = server::sync_now(bench->session);
    pull_seconds = seconds_since(start);
    if (!pushed.ok() || !pulled.ok() || pulled->synced_count != kRecords ||
        bench->standin.count("GET", "/api/sync/pull") < 50) {
      state.SkipWithError("the echo was not pulled");
    }
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["push_s"] = push_seconds;
  state.counters["echo_pull_s"] = pull_seconds;
  state.counters["pull_per_push"] = push_seconds > 0 ? pull_seconds / push_seconds : 0;
}
BENCHMARK(BM_EchoPullAfterPush)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SyncNowTrickledAnswer(benchmark::State& state) {
  // About 120 s of answer at the trickle's pace: longer than any cut-off should allow.
  const std::string answer = testing::RawSocketServer::http_reply(
      200, "{\"records\":[],\"deleted\":[],\"has_more\":false,\"cursor\":\"c\"" +
               std::string(150, ' ') + "}");
  double answered_s = 0;
  bool lock_free = false;
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    testing::clear_proxy_environment();
    // Only the pull trickles; whatever comes after it is refused at once.
    testing::RawSocketServer raw([&answer](size_t index, const std::string&) {
      testing::RawAction action;
      if (index == 0) {
        action.trickle = answer;
      } else {
        action.reply = testing::RawSocketServer::http_reply(500, "{}");
      }
      return action;
    });
    (void)server::set_server_base_url_for_testing(raw.base_url());
    testing::MemorySession session;
    session.login_as("access", "refresh");
    session.set("auth_device_id", "bench");
    fixtures::TempStore store;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto status = server::sync_now(session);
    answered_s = seconds_since(start);
    text = status.ok() ? "answered" : status.error();
    auto folder = open_store_folder();
    lock_free = folder && file::FileLock::try_acquire(
                              (std::filesystem::path(*folder) / "sealbook_sync.lock").string())
                              .held();
    state.PauseTiming();
    (void)server::set_server_base_url_for_testing("");
    state.ResumeTiming();
  }
  state.counters["answered_s"] = answered_s;
  state.counters["lock_free_after"] = lock_free ? 1 : 0;
  state.SetLabel(text);
}
BENCHMARK(BM_SyncNowTrickledAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace sealbook

BENCHMARK_MAIN();
