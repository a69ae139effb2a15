/*
 * Passes each line to the installed sink as it is, or to standard error when none is set.
 */
#include "util/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace sealbook::diagnostics {

namespace {
std::atomic<LineSink> g_sink{nullptr};
}  // namespace

void set_line_sink(LineSink sink) {
  g_sink.store(sink);
}

void write_line(std::string_view line) {
  if (LineSink sink = g_sink.load()) {
    sink(line);
    return;
  }
  // Joined first, so one fwrite carries both.
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sealbook::diagnostics
