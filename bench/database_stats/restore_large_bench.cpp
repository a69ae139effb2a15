// A replacing restore of a 500,000-record backup over a store of 500,000, as the page asks for
// it: the restore_backup call's body read from the page's request and made into the command's
// arguments as the shell makes them, and the command run on them. Reports the
// time, the process's peak resident memory during the call (peak_rss_MiB, reset before it),
// the backup text's size (backup_MiB) and the bound that the peak is held to (twice the
// backup plus 300 MiB: bound_MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "../../tests/app/fake_app.h"
#include "app/command_table.h"
#include "database_stats/large_store.h"
#include "fixtures/temp_store.h"
#include "peak_memory.h"

using namespace sealbook;

namespace {

// The page's request as the shell reads it: the arguments made of the body as it comes.
Payload payload_of_body_file(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) std::abort();
  auto parsed = read_command_body(
      [in](char* buffer, size_t size) { return std::fread(buffer, 1, size, in); });
  std::fclose(in);
  if (!parsed) std::abort();
  return std::move(*parsed);
}

void BM_ReplacingRestoreOfLargeBackup(benchmark::State& state) {
  uint64_t backup_bytes = 0;
  const std::string body = bench::large_restore_body_path(backup_bytes);
  double peak = 0, body_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixtures::TempStore store(/*open_now=*/false);
    bench::open_large_store_copy(store);
    malloc_trim(0);
    bench::reset_peak_rss();
    state.ResumeTiming();
    {
      Payload payload = payload_of_body_file(body);
      body_peak = bench::peak_rss_mib();
      CommandArgs args(command_name(CommandId::restore_backup), payload);
      test_support::FakeApp app;
      Answer answer = (*command_table().find(CommandId::restore_backup))(args, app);
      if (!answer.ok())
        state.SkipWithError(answer.error_text().c_str());
      else if (answer.json()["restored_count"] != bench::kLargeStoreRecords)
        state.SkipWithError("not every record restored");
    }
    peak = bench::peak_rss_mib();
  }
  const double backup_mib = static_cast<double>(backup_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak;
  // The peak while the arguments were made, before the command ran.
  state.counters["peak_body_MiB"] = body_peak;
  state.counters["backup_MiB"] = backup_mib;
  state.counters["bound_MiB"] = 2 * backup_mib + 300;
}
BENCHMARK(BM_ReplacingRestoreOfLargeBackup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
