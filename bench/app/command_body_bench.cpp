// What reading a request body costs in time and memory when the body is built to cost the most:
// deep nesting (`{"page":` then nothing but `[`) and a wide array of tiny values. Reports
// the peak resident memory of the reading, and that peak as a multiple of the body.
#include <benchmark/benchmark.h>

#include <string>

#include "app/command.h"
#include "peak_memory.h"

using namespace sealbook;

namespace {

constexpr size_t kMiB = 1024 * 1024;

std::string nested_body(size_t bytes) { return "{\"page\":" + std::string(bytes, '['); }

std::string wide_array_body(size_t bytes) {
  std::string body = "{\"page\":[0";
  while (body.size() + 2 < bytes) body += ",0";
  return body + "]}";
}

// The reading's own memory: the peak above what the process held with the body made.
void read_body(benchmark::State& state, const std::string& body) {
  bench::reset_peak_rss();
  const double base = bench::peak_rss_mib();
  bool read = false;
  for (auto _ : state) {
    auto parsed = read_command_body(std::string_view(body));
    read = parsed.has_value();
    benchmark::DoNotOptimize(parsed);
  }
  const double body_mib = static_cast<double>(body.size()) / kMiB;
  const double reading_mib = bench::peak_rss_mib() - base;
  state.counters["body_MiB"] = body_mib;
  state.counters["reading_MiB"] = reading_mib;
  state.counters["reading_over_body"] = reading_mib / body_mib;
  state.counters["read"] = read ? 1 : 0;
}

void BM_NestedBody(benchmark::State& state) {
  read_body(state, nested_body(static_cast<size_t>(state.range(0)) * kMiB));
}
BENCHMARK(BM_NestedBody)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WideArrayBody(benchmark::State& state) {
  read_body(state, wide_array_body(static_cast<size_t>(state.range(0)) * kMiB));
}
BENCHMARK(BM_WideArrayBody)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
