// engine_version.cpp: what the engine program says it is, asked as `sealbook-engine --version`
// in a process of its own (the engine processes that serve steps speak only the wire).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "engine/library_pair.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "util/file.h"

extern char** environ;

namespace sealbook::pdf_reader {

namespace {

// An engine answers at once; one that has said nothing by then is taken for one that cannot.
constexpr std::chrono::seconds kAskTime{10};
constexpr size_t kMaxVersionText = 64;

bool is_version_text(const std::string& text) {
  if (text.empty() || text.size() > kMaxVersionText) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
  }
  return true;
}

// What `program --version` said: the one line it prints when it ends well, or that its MuPDF
// library is of another build.
struct Said {
  std::string version;  // "" when it could not tell
  bool other_library = false;
};

Said ask_version(const std::string& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  file::Descriptor from_engine(ends[0]), to_us(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_us.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // An engine of a build before the flag prints how it is used: nothing for our standard error.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program, arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  to_us.close();
  if (rc != 0) return {};

  std::string out;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kAskTime;
  while (!ended && out.size() <= kMaxVersionText + 1) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{from_engine.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[128];
    const ssize_t n = ::read(from_engine.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status)) return {};
  if (WEXITSTATUS(status) == kOtherLibraryStatus) return {"", true};
  if (WEXITSTATUS(status) != 0) return {};
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {is_version_text(out) ? out : "", false};
}

}  // namespace

std::string engine_version() {
  struct Asked {
    std::mutex mutex;
    std::string program;  // all under mutex
    struct stat seen {};
    std::string version;
  };
  static auto* const asked = new Asked();
  const std::string program = engine_program_path();
  struct stat now {};
  if (::stat(program.c_str(), &now) != 0) return "";
  std::lock_guard<std::mutex> lock(asked->mutex);
  if (asked->program != program || !file::same_file_state(asked->seen, now)) {
    asked->version = ask_version(program).version;
    asked->program = program;
    asked->seen = now;
  }
  return asked->version;
}

bool engine_refuses_its_library(const std::string& program) {
  return ask_version(program).other_library;
}

std::string other_build_text() {
  const std::string version = engine_version();
  return "the PDF engine program " + engine_program_path() + " is of another build (" +
         (version.empty() ? std::string() : "version " + version + "; ") +
         "this program is version " + SEALBOOK_VERSION + "): restart Sealbook, or install it again";
}

}  // namespace sealbook::pdf_reader
