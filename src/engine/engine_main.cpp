// sealbook-engine: the process in which Sealbook runs its PDF and OCR engines, one step at a
// time, for the program that started it (engine_serve.h). Not for use on its own.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine_serve.h"
#include "engine/library_pair.h"

int main(int argc, char** argv) {
  // Beside a MuPDF library of another build, the engine says no version and serves nothing.
  const std::string mismatch = sealbook::pdf_reader::library_pair_mismatch();
  // The program asks which engine it has beside it: what it remembers of a file names it.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    if (!mismatch.empty()) {
      std::fprintf(stderr, "%s\n", mismatch.c_str());
      return sealbook::pdf_reader::kOtherLibraryStatus;
    }
    std::puts(SEALBOOK_VERSION);
    return 0;
  }
  struct stat st {};
  if (argc != 3 || std::strcmp(argv[1], "--serve") != 0 || ::fstat(3, &st) != 0 ||
      !S_ISSOCK(st.st_mode)) {
    std::fputs("sealbook-engine runs the PDF engines for Sealbook, which starts it\n", stderr);
    return 2;
  }
  // Only the socket is ours: whatever else the program left open is not. The program's
  // signal mask is not ours either: the step's alarm must end this process.
  ::close_range(4, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGALRM, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  if (!mismatch.empty()) return sealbook::pdf_reader::refuse_engine_requests(3);
  return sealbook::pdf_reader::serve_engine_requests(3, std::strtoull(argv[2], nullptr, 10));
}
