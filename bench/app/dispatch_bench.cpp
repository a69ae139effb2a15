// What the main thread pays per command call: the exact name match, and the hand-over of a
// call to the pool (measured as a full round trip to a trivial handler's answer).
#include <benchmark/benchmark.h>

#include <future>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "watcher/watcher_state.h"

using namespace sealbook;

namespace {

class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  WatcherState& watcher_state() override { return state_; }

 private:
  WatcherState state_;
};

void BM_MatchEveryName(benchmark::State& state) {
  std::vector<std::string> names;
  // The ids must run without gaps from 0 to kCommandCount - 1 for the cast to be valid. The names
  // are copied before the loop, so only the matching is timed.
  for (size_t i = 0; i < kCommandCount; ++i) names.emplace_back(command_name(static_cast<CommandId>(i)));
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(match_command(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_MatchEveryName);

void BM_MatchNearMiss(benchmark::State& state) {
  const std::string names[] = {"Get_records", "get_records ", "get_recordsx", "plugin:fs|read"};
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(match_command(n));
  }
  // The 4 is the length of `names`; change both together, or the rate per lookup is wrong.
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_MatchNearMiss);

void BM_TaskRoundTrip(benchmark::State& state) {
  // Static, so the app and the table outlive the calls that hand references to them to the pool.
  static NullApp app;
  static const CommandTable table = [] {
    CommandTable t;
    t.set(CommandId::get_record_count, [](const CommandArgs&, AppHandle&) { return Answer::value(0); });
    return t;
  }();
  for (auto _ : state) {
    std::promise<void> done;
    dispatch_command_with({"get_record_count", Json::object(), [&](const Answer&) { done.set_value(); }},
                          app, table);
    // The callback holds `done` by reference, so the iteration has to wait here for the answer.
    done.get_future().wait();
  }
}
// Real time, because this thread mostly sleeps in wait() and its CPU time would leave out the
// pool's share.
BENCHMARK(BM_TaskRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
