// window_driver <page script> [<document-start script>]: the program's own start, window, scheme
// and command channel on the data folder of XDG_DATA_HOME. Once the start page has loaded it runs
// the page script as the body of an async function in the page, prints what it resolves with as
// one JSON line and closes the window. Exit status 0 when the script resolved, 1 when it failed.
#include <cstdio>
#include <string>

#include "script_file.h"
#include "shell/program_start.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: window_driver <page script> [<document-start script>]\n", stderr);
    return 2;
  }
  std::string script;
  sealbook::shell::RunOptions options;
  if (!read_script_file(argv[1], script) || (argc == 3 && !read_script_file(argv[2], options.document_start_script))) {
    std::fprintf(stderr, "window_driver: cannot read %s\n", argc == 3 ? argv[2] : argv[1]);
    return 2;
  }
  bool failed = false;
  options.on_page_loaded = [&script, &failed](sealbook::shell::PageProbe& page) {
    page.run_async_script(script, [&page, &failed](std::string result) {
      failed = result.rfind("error: ", 0) == 0;
      std::printf("%s\n", result.c_str());
      std::fflush(stdout);
      page.close_window();
    });
  };
  options.exit_status = [&failed] { return failed ? 1 : 0; };
  char* args[] = {argv[0], nullptr};
  return sealbook::shell::run(1, args, options);
}
