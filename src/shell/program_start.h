// Program start: everything from the executable's start until the window's event loop owns the
// main thread, and the exit status when it ends. Main thread only.
//
//   int main(int argc, char** argv) { return sealbook::shell::run(argc, argv); }
#pragma once

#include <functional>
#include <string>

namespace sealbook::shell {

// A page that has finished loading, as a test probe sees it. Main thread.
class PageProbe {
 public:
  virtual ~PageProbe() = default;
  // Runs `body` as the body of an async function in the page; `done` gets the resolved value as
  // JSON text, or "error: <message>".
  virtual void run_async_script(const std::string& body, std::function<void(std::string)> done) = 0;
  // Closes the window as its close button does.
  virtual void close_window() = 0;
};

struct RunOptions {
  // Tests only: called once, after the start page first finished loading.
  std::function<void(PageProbe&)> on_page_loaded;
  // Tests and benchmarks only: a script that runs in every page before the page's own (for
  // timings that start before the page has loaded). Empty: none.
  std::string document_start_script;
  // Tests and benchmarks only: the exit status once the window has closed. Empty: 0.
  std::function<int()> exit_status;
};

// Starts the program. When the window closes the process ends inside run with the exit status
// (0), at once, whatever is still running: no exit handler or static destructor runs. A start
// failure ends it with status 101 after one line on standard error. Returns (0) only when
// another program already has the folder's window.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace sealbook::shell
