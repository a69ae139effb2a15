// window_driver [--server <url>] [--keep-open] <page script> [<document-start script>]: the
// program's own start, window, scheme and command channel on the data folder of XDG_DATA_HOME.
// Once the start page has loaded it runs the page script as the body of an async function in
// the page, prints what it resolves with as one JSON line and closes the window (with
// --keep-open it leaves that to the caller, as a user's close would). Exit status 0 when the
// script resolved, 1 when it failed. --server points the process at a stand-in vendor server.
#include <cstdio>
#include <cstring>
#include <string>

#include "script_file.h"
#include "server/server_config.h"
#include "shell/program_start.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--server") == 0) {
    if (!sealbook::server::set_server_base_url_for_testing(argv[2])) {
      std::fprintf(stderr, "window_driver: --server takes https://host[:port], or http:// on loopback: %s\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  bool keep_open = false;
  if (argc > first && std::strcmp(argv[first], "--keep-open") == 0) {
    keep_open = true;
    first += 1;
  }
  int scripts = argc - first;
  if (scripts < 1 || scripts > 2) {
    std::fputs("usage: window_driver [--server <url>] [--keep-open] <page script> [<document-start script>]\n",
               stderr);
    return 2;
  }
  std::string script;
  sealbook::shell::RunOptions options;
  if (!read_script_file(argv[first], script) ||
      (scripts == 2 && !read_script_file(argv[first + 1], options.document_start_script))) {
    std::fprintf(stderr, "window_driver: cannot read %s\n", scripts == 2 ? argv[first + 1] : argv[first]);
    return 2;
  }
  bool failed = false;
  options.on_page_loaded = [&script, &failed, keep_open](sealbook::shell::PageProbe& page) {
    page.run_async_script(script, [&page, &failed, keep_open](std::string result) {
      failed = result.rfind("error: ", 0) == 0;
      std::printf("%s\n", result.c_str());
      std::fflush(stdout);
      if (!keep_open) page.close_window();
    });
  };
  options.exit_status = [&failed] { return failed ? 1 : 0; };
  char* args[] = {argv[0], nullptr};
  return sealbook::shell::run(1, args, options);
}
