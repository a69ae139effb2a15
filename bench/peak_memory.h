// The process's peak resident memory for the benchmarks: reset it before the measured step,
// read it after, and report it as a counter beside the time.
#pragma once

#include <fstream>
#include <string>

namespace sealbook::bench {

// Sets the peak (VmHWM) back to what the process holds now ("5" to clear_refs).
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident set since the start or the last reset_peak_rss, in MiB.
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace sealbook::bench
