// The process's peak resident memory for the benchmarks: reset it before the measured step,
// read it after, and report it as a counter beside the time. TreePeakWatch does the same for
// another process and every process below it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace sealbook::bench {

// Sets the peak (VmHWM) back to what the process holds now ("5" to clear_refs).
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A "Vm...:" figure of /proc/<pid>/status in MiB; 0 when the process or the line is gone.
inline double status_mib(const std::string& pid, const std::string& key) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// The peak resident set since the start or the last reset_peak_rss, in MiB.
inline double peak_rss_mib() {
  return status_mib("self", "VmHWM:");
}

// The peak resident memory of the process `root` and its descendants taken together, while
// they run: the largest sum of their resident sets, sampled every 5 ms, and never less than
// the largest peak (VmHWM) that one of them reported, so a short rise between two samples
// still counts for the process that had it. Watches from construction to stop().
class TreePeakWatch {
 public:
  explicit TreePeakWatch(pid_t root) : root_(root), sampler_([this] { sample_until_stopped(); }) {}
  ~TreePeakWatch() { stop(); }
  TreePeakWatch(const TreePeakWatch&) = delete;
  TreePeakWatch& operator=(const TreePeakWatch&) = delete;

  // Ends the watch; the peak in MiB. `root_peak_mib` is the root's own peak when it is known
  // otherwise (wait4's ru_maxrss once it has ended and /proc holds it no more).
  double stop(double root_peak_mib = 0) {
    stopping_ = true;
    if (sampler_.joinable()) sampler_.join();
    return std::max({tree_peak_, single_peak_, root_peak_mib});
  }

 private:
  // The root and every process whose parent chain reaches it, as /proc says now.
  std::vector<std::string> tree() const {
    std::multimap<std::string, std::string> children;  // parent -> child
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename();
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      // "pid (name) state ppid ...": the name may hold spaces and parentheses.
      const size_t close = text.rfind(')');
      if (close == std::string::npos || close + 4 > text.size()) continue;
      const size_t ppid_at = text.find(' ', close + 3);
      if (ppid_at == std::string::npos) continue;
      children.emplace(std::to_string(std::atol(text.c_str() + ppid_at + 1)), pid);
    }
    std::vector<std::string> found{std::to_string(root_)};
    for (size_t i = 0; i < found.size(); ++i) {
      auto [from, to] = children.equal_range(found[i]);
      for (auto it = from; it != to; ++it) found.push_back(it->second);
    }
    return found;
  }

  void sample_until_stopped() {
    while (!stopping_) {
      double sum = 0;
      for (const auto& pid : tree()) {
        sum += status_mib(pid, "VmRSS:");
        single_peak_ = std::max(single_peak_, status_mib(pid, "VmHWM:"));
      }
      tree_peak_ = std::max(tree_peak_, sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  const pid_t root_;
  std::atomic<bool> stopping_{false};
  double tree_peak_ = 0;    // sampler's until stop() has joined it
  double single_peak_ = 0;  // likewise
  std::thread sampler_;
};

}  // namespace sealbook::bench
