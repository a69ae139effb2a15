// A replacing restore as the page sends it, on the roads outside the program's own call: the
// restore_backup body posted to the test host's command channel (POST /__ipc/restore_backup,
// as the page's fetch sends it), and the same body on sealbook-invoke's standard input. Each
// runs in a process of its own on a copy of a store of 100,000 or 500,000 fit tests, restoring
// that store's own backup. Reports the peak resident memory of the whole process tree over the
// process's life (tree_peak_MiB, bench/peak_memory.h), the backup text's size (backup_MiB) and
// the bound the peak is held to (twice the backup plus 300 MiB: bound_MiB).
//
// SignalDuringRestore sends the test host SIGTERM or SIGHUP while it restores 100,000 records and
// reports how long it took to end (exit_ms, held to 2 s) and whether the restore was rolled back
// before the end (rolled_back: no journal left for the next start to undo); it fails when the host
// did not end through its exit step or the store is not as it was before the restore.
//
// SEALBOOK_TEST_HOST and SEALBOOK_INVOKE name other executables to measure (an older build).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/store.h"
#include "database_stats/large_store.h"
#include "fixtures/temp_store.h"
#include "peak_memory.h"

extern char** environ;

using namespace sealbook;

namespace {

std::string executable(const char* variable, const char* built) {
  const char* chosen = std::getenv(variable);
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

// A child process: `argv` with standard input from `stdin_path` (or inherited), standard output
// into a pipe when `read_stdout`; the environment is ours (TempStore's data folder).
struct Child {
  pid_t pid = -1;
  std::FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& argv, const std::string& stdin_path, bool read_stdout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdin_path.empty())
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  int pipe_ends[2] = {-1, -1};
  if (read_stdout) {
    if (::pipe(pipe_ends) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  if (read_stdout) {
    ::close(pipe_ends[1]);
    child.out = ::fdopen(pipe_ends[0], "r");
  }
  return child;
}

// Waits for the child; its exit status (-1 when a signal ended it) and its own peak in MiB.
std::pair<int, double> wait_for(const Child& child) {
  int status = 0;
  rusage usage{};
  if (::wait4(child.pid, &status, 0, &usage) != child.pid) std::abort();
  if (child.out != nullptr) std::fclose(child.out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// A test host on TempStore's data folder, ready: its address and token.
struct Host {
  Child child;
  std::string url;
  int port = 0;
  std::string token;
};

Host start_host() {
  Host host;
  host.child = spawn({executable("SEALBOOK_TEST_HOST", SEALBOOK_TEST_HOST)}, "", true);
  char line[4096];
  if (std::fgets(line, sizeof line, host.child.out) == nullptr) std::abort();
  auto ready = nlohmann::json::parse(line);
  host.url = ready["url"];
  host.token = ready["token"];
  host.port = std::stoi(host.url.substr(host.url.rfind(':') + 1));
  return host;
}

// Posts the body file to restore_backup as the page does; the answer's status and text.
std::pair<int, std::string> post_restore(const Host& host, const std::string& body_path) {
  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(std::chrono::minutes(30));
  client.set_write_timeout(std::chrono::minutes(30));
  const auto size = std::filesystem::file_size(body_path);
  auto in = std::make_shared<std::ifstream>(body_path, std::ios::binary);
  httplib::Headers headers = {{"Origin", host.url}, {"X-Sealbook-Token", host.token}};
  auto answer = client.Post(
      "/__ipc/restore_backup", headers, size,
      [in](size_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        return sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
      },
      "application/json");
  if (!answer) return {0, "no answer: " + httplib::to_string(answer.error())};
  return {answer->status, answer->body};
}

// Whether the answer says every record of the store was restored.
bool restored_all(const std::string& answer, int64_t records) {
  auto json = nlohmann::json::parse(answer, nullptr, false);
  return json.is_object() && json.value("restored_count", int64_t{-1}) == records;
}

void report(benchmark::State& state, double peak, uint64_t backup_bytes) {
  const double backup_mib = static_cast<double>(backup_bytes) / (1024.0 * 1024.0);
  state.counters["tree_peak_MiB"] = peak;
  state.counters["backup_MiB"] = backup_mib;
  state.counters["bound_MiB"] = 2 * backup_mib + 300;
}

// The store copy for one run, closed in this process so that only the child holds it.
void prepare_store(fixtures::TempStore& store, int64_t records) {
  bench::open_large_store_copy(store, records);
  reset_store_for_testing();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one run of a road gave: the time from the call to its answer, whether the answer is
// a success, the answer's text and the process tree's peak.
struct RoadRun {
  double seconds = 0;
  bool succeeded = false;
  std::string answer;
  double peak_mib = 0;
};

// Runs `road` with the body file on a fresh copy of the store of state.range(0) records, once
// per iteration, and reports the last run.
void measure_road(benchmark::State& state,
                  const std::function<RoadRun(const std::string& body)>& road) {
  const int64_t records = state.range(0);
  uint64_t backup_bytes = 0;
  const std::string body = bench::large_restore_body_path(backup_bytes, records);
  double peak = 0;
  for (auto _ : state) {
    fixtures::TempStore store(/*open_now=*/false);
    prepare_store(store, records);
    RoadRun run = road(body);
    state.SetIterationTime(run.seconds);
    peak = run.peak_mib;
    if (!run.succeeded || !restored_all(run.answer, records))
      state.SkipWithError(("the restore failed: " + run.answer.substr(0, 300)).c_str());
  }
  report(state, peak, backup_bytes);
}

// The two store sizes, one run each, timed from the call to its answer.
void restore_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100'000)->Arg(bench::kLargeStoreRecords)->Unit(benchmark::kMillisecond)->Iterations(1);
  b->UseManualTime();
}

void BM_RestoreThroughTestHost(benchmark::State& state) {
  measure_road(state, [](const std::string& body) {
    Host host = start_host();
    bench::TreePeakWatch watch(host.child.pid);
    RoadRun run;
    const auto posted = std::chrono::steady_clock::now();
    auto [status, answer] = post_restore(host, body);
    run.seconds = seconds_since(posted);
    run.peak_mib = watch.stop();
    ::kill(host.child.pid, SIGTERM);
    wait_for(host.child);
    run.succeeded = status == 200;
    run.answer = std::move(answer);
    return run;
  });
}
BENCHMARK(BM_RestoreThroughTestHost)->Apply(restore_sizes);

void BM_RestoreThroughInvoke(benchmark::State& state) {
  measure_road(state, [](const std::string& body) {
    RoadRun run;
    const auto started = std::chrono::steady_clock::now();
    Child invoke =
        spawn({executable("SEALBOOK_INVOKE", SEALBOOK_INVOKE), "restore_backup", "-"}, body, true);
    bench::TreePeakWatch watch(invoke.pid);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, invoke.out)) > 0;)
      run.answer.append(buffer, n);
    auto [code, own_peak] = wait_for(invoke);
    run.seconds = seconds_since(started);
    run.peak_mib = watch.stop(own_peak);
    run.succeeded = code == 0;
    return run;
  });
}
BENCHMARK(BM_RestoreThroughInvoke)->Apply(restore_sizes);

// The store's row count and greatest id, read on a connection of our own.
std::pair<int64_t, int64_t> count_and_last_id(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::pair<int64_t, int64_t> found{-1, -1};
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(id) FROM fit_tests", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      found = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return found;
}

void BM_SignalDuringRestore(benchmark::State& state) {
  const int64_t records = state.range(0);
  uint64_t backup_bytes = 0;
  const std::string body = bench::large_restore_body_path(backup_bytes, records);
  double exit_ms = 0;
  bool rolled_back = false;
  for (auto _ : state) {
    fixtures::TempStore store(/*open_now=*/false);
    prepare_store(store, records);
    const auto before = count_and_last_id(store.database_path());
    const auto journal = store.database_path().string() + "-journal";
    Host host = start_host();
    std::thread poster([&] { (void)post_restore(host, body); });
    // The restore writes its first rows into its transaction: the journal is there.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(journal) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well inside the restore
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(host.child.pid, static_cast<int>(state.range(1)));
    const int code = wait_for(host.child).first;
    exit_ms = 1000 * seconds_since(signalled);
    rolled_back = !std::filesystem::exists(journal);
    poster.join();
    state.SetIterationTime(exit_ms / 1000.0);
    if (code != 0)
      state.SkipWithError("the host did not end through its exit step");
    else if (count_and_last_id(store.database_path()) != before)
      state.SkipWithError("the store is not as it was before the restore");
  }
  state.counters["exit_ms"] = exit_ms;
  state.counters["rolled_back"] = rolled_back ? 1 : 0;
  state.counters["limit_ms"] = 2000;
}
// Arguments: records, signal.
BENCHMARK(BM_SignalDuringRestore)
    ->Args({100'000, SIGTERM})
    ->Args({100'000, SIGHUP})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
