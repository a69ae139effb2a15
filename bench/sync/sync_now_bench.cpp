// sync_now of 10,000 pending records against the stand-in server on loopback: one pull of an
// empty account, one push of every record, the status. Peak memory is the process's high-water
// mark (VmHWM) during the call, reported as a counter.
#include <benchmark/benchmark.h>

#include <string>

#include "fixtures/temp_store.h"
#include "peak_memory.h"
#include "server/server_fixture.h"
#include "server/sync.h"

namespace sealbook {
namespace {

constexpr int kRecords = 10000;

void BM_SyncNowPending(benchmark::State& state) {
  testing::clear_proxy_environment();
  for (auto _ : state) {
    state.PauseTiming();
    testing::StandinServer standin;
    (void)server::set_server_base_url_for_testing(standin.base_url());
    testing::MemorySession session;
    auto pair = standin.issue_tokens("bench@example.com");
    standin.add_account({.id = 1, .email = "bench@example.com", .password = "x"});
    session.login_as(pair.access_token, pair.refresh_token);
    session.set("auth_device_id", "bench");
    fixtures::TempStore store;
    auto seeded = with_store_lock([](sqlite3* db) -> Result<void> {
      for (int i = 0; i < kRecords; ++i) {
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
      return ok_result();
    });
    if (!seeded.ok()) state.SkipWithError(seeded.error().message().c_str());
    bench::reset_peak_rss();
    state.ResumeTiming();
    auto status = server::sync_now(session);
    if (!status.ok() || status->synced_count != kRecords) state.SkipWithError("sync_now failed");
    state.PauseTiming();
    (void)server::set_server_base_url_for_testing("");
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
}
BENCHMARK(BM_SyncNowPending)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace sealbook

BENCHMARK_MAIN();
