// engine_process.cpp: the engine processes as the program sees them, and its side of the wire
// to them (engine/engine_wire.h; the engine's side is engine/engine_serve.cpp).
// (1) The program sends a request frame with the file's descriptor passed along its first
//     byte, and hands on the lines that come before the answer.
// (2) The program waits for a frame with poll() up to the step's deadline and kills the
//     process when it passes. The engine process also sets an alarm a little beyond the
//     bound, so a step that outlives the program (or a program that stopped waiting) ends.
// (3) Processes are kept in a pool that is never destroyed: a thread still waiting on one
//     when the program exits keeps valid state, and the processes end when their socket
//     closes with the program.
#include "extractor/pdf_reader/engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "engine/engine_wire.h"
#include "util/diagnostics.h"

extern char** environ;

namespace sealbook::pdf_reader {

namespace {

using wire::Clock;
using wire::cut_short_answer;
using wire::Got;
using wire::kEngineSocket;
using wire::read_frame;
using wire::send_frame;

// Dropping a document after a chain is quick; a process that does not answer it is ended.
constexpr std::chrono::milliseconds kReleaseTime{5'000};

// Built on first use: an executable names its engine program while statics start.
struct Config {
  std::mutex mutex;
  EngineBounds bounds;  // guarded by mutex
  std::string program;  // guarded by mutex; empty: beside the executable
};
Config& config() {
  static auto* const c = new Config();
  return *c;
}
std::atomic<bool> g_in_process{false};
std::atomic<uint64_t> g_next_document{1};

std::string engine_program() {
  {
    std::lock_guard<std::mutex> lock(config().mutex);
    if (!config().program.empty()) return config().program;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return "sealbook-engine";
  return (exe.parent_path() / "sealbook-engine").string();
}

std::string seconds_text(std::chrono::milliseconds time) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  if (s >= 1) return std::to_string(s) + " s";
  return std::to_string(time.count()) + " ms";
}

std::string too_long_text(std::chrono::milliseconds time) {
  return "the file took too long to read (over " + seconds_text(time) + ")";
}

// How a collected engine process ended, as the step's failure text.
std::string ending_text(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "the PDF engine stopped on the file (signal " + std::to_string(sig) +
           (name ? std::string(", SIG") + name : "") + ")";
  }
  return "the PDF engine stopped on the file (exit status " + std::to_string(WEXITSTATUS(status)) +
         ")";
}

}  // namespace

// --- one engine process, the program's side ---

class EngineChild {
 public:
  EngineChild(pid_t pid, file::Descriptor socket) : pid_(pid), socket_(std::move(socket)) {}
  ~EngineChild() { end(); }
  EngineChild(const EngineChild&) = delete;
  EngineChild& operator=(const EngineChild&) = delete;

  int socket() const { return socket_.get(); }

  // Whether the process still runs (it may have ended while idle).
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Kills the process when it still runs and collects it; the way it ended, as text.
  std::string end() {
    socket_.close();
    if (pid_ <= 0) return "the PDF engine ended";
    int status = 0;
    pid_t got;
    // A process that closed its socket ends by itself a moment later; one still busy is killed.
    ::kill(pid_, SIGKILL);
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    // Our own kill says nothing of the file.
    if (got > 0 && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) return ending_text(status);
    return "the PDF engine stopped on the file";
  }

  // How the process ended after its socket closed: waits for it to end by itself first, so a
  // crash is told as the crash it was.
  std::string ended() {
    socket_.close();
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200; ++i) {  // up to 2 s for the kernel to finish the process
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
          pid_ = -1;
          return ending_text(status);
        }
        if (got < 0 && errno != EINTR) break;
        ::usleep(10'000);
      }
    }
    return end();
  }

 private:
  pid_t pid_;
  file::Descriptor socket_;
};

namespace {

std::variant<std::unique_ptr<EngineChild>, std::string> spawn_child() {
  const std::string program = engine_program();
  uint64_t address_space;
  {
    std::lock_guard<std::mutex> lock(config().mutex);
    address_space = config().bounds.address_space;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::string("cannot start the PDF engine: ") + std::strerror(errno);
  file::Descriptor mine(pair[0]), theirs(pair[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kEngineSocket);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string limit = std::to_string(address_space);
  std::string arg0 = program, arg1 = "--serve", arg2 = limit;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "cannot start the PDF engine " + program + ": " + std::strerror(rc);
  return std::make_unique<EngineChild>(pid, std::move(mine));
}

// Processes at once and kept idle, per lane. Four chains can run at once; page views of
// different files run side by side (the dispatcher runs three at once), so that one that
// hangs until its bound leaves the others processes to answer in.
struct LaneSize {
  size_t live;
  size_t idle;
};
constexpr LaneSize kLaneSize[] = {{4, 2}, {3, 2}};

class Pool {
 public:
  std::variant<std::unique_ptr<EngineChild>, std::string> take(EngineLane lane) {
    const size_t l = static_cast<size_t>(lane);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!idle_[l].empty()) {
        std::unique_ptr<EngineChild> child = std::move(idle_[l].back());
        idle_[l].pop_back();
        if (child->alive()) return child;
        --live_[l];
      }
      if (live_[l] < kLaneSize[l].live) break;
      // Every holder's steps are bounded, so a turn comes; a view's turn comes after a view.
      available_.wait(lock);
    }
    ++live_[l];
    lock.unlock();
    auto spawned = spawn_child();
    if (std::holds_alternative<std::string>(spawned)) give_back(lane, nullptr, false);
    return spawned;
  }

  // Ends the processes kept idle: later sessions start new ones.
  void drop_idle() {
    std::vector<std::unique_ptr<EngineChild>> ending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t l = 0; l < 2; ++l) {
        live_[l] -= idle_[l].size();
        for (auto& child : idle_[l]) ending.push_back(std::move(child));
        idle_[l].clear();
      }
    }
    available_.notify_all();
  }

  // `reusable`: the process answered its last step normally and may serve another.
  void give_back(EngineLane lane, std::unique_ptr<EngineChild> child, bool reusable) {
    const size_t l = static_cast<size_t>(lane);
    std::unique_ptr<EngineChild> ending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (child && reusable && idle_[l].size() < kLaneSize[l].idle) {
        idle_[l].push_back(std::move(child));
      } else {
        ending = std::move(child);
        --live_[l];
      }
    }
    available_.notify_all();  // the waiters of both lanes share the condition
    ending.reset();           // killed and collected outside the lock
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<EngineChild>> idle_[2];
  size_t live_[2] = {0, 0};
};

Pool& pool() {
  static auto* const p = new Pool();  // never destroyed: see (3)
  return *p;
}

bool is_chain_step(StepKind kind) {
  return kind == StepKind::PdfiumTextLayer || kind == StepKind::PdfiumObjects ||
         kind == StepKind::PdfiumChars || kind == StepKind::OcrPage || kind == StepKind::Release;
}

}  // namespace

EngineBounds engine_bounds() {
  std::lock_guard<std::mutex> lock(config().mutex);
  return config().bounds;
}

void set_engine_bounds_for_testing(const EngineBounds& bounds) {
  std::lock_guard<std::mutex> lock(config().mutex);
  config().bounds = bounds;
}

void set_engine_program(std::string path) {
  {
    std::lock_guard<std::mutex> lock(config().mutex);
    config().program = std::move(path);
  }
  pool().drop_idle();
}

std::string engine_program_path() {
  return engine_program();
}

void set_engines_in_process_for_testing(bool in_process) {
  g_in_process = in_process;
}

EngineSession::EngineSession(EngineLane lane)
    : lane_(lane), document_(g_next_document.fetch_add(1)) {}

EngineSession::~EngineSession() {
  if (!child_) {
    if (opened_document_) (void)run_step_here(StepRequest{StepKind::Release}, file::InputFile());
    return;
  }
  bool reusable = true;
  if (opened_document_) {
    StepRequest release{StepKind::Release};
    release.document = document_;
    release.time_ms = static_cast<uint64_t>(kReleaseTime.count());
    const std::string body = encode_request(release);
    char type = 0;
    std::string answer;
    const auto deadline = Clock::now() + kReleaseTime;
    reusable = send_frame(child_->socket(), 'R', body);
    while (reusable) {
      reusable = read_frame(child_->socket(), type, answer, deadline) == Got::Frame;
      if (type == 'A') break;
    }
  }
  pool().give_back(lane_, std::move(child_), reusable);
}

StepAnswer EngineSession::run(StepRequest request, const file::InputFile& input,
                              std::chrono::milliseconds time) {
  if (is_chain_step(request.kind)) {
    request.document = document_;
    opened_document_ = true;
  }
  request.time_ms = static_cast<uint64_t>(time.count());
  // A file that is not regular answers its own failure without any engine.
  if (g_in_process || !input.is_regular()) return run_step_here(request, input);

  const std::string body = encode_request(request);
  for (int attempt = 0;; ++attempt) {
    if (!child_) {
      auto taken = pool().take(lane_);
      if (auto* why = std::get_if<std::string>(&taken)) {
        cut_short_ = true;
        return cut_short_answer(*why);
      }
      child_ = std::move(std::get<std::unique_ptr<EngineChild>>(taken));
    }
    if (send_frame(child_->socket(), 'R', body, input.fd())) break;
    // A process that ended while it was idle: once more with a new one.
    pool().give_back(lane_, std::move(child_), false);
    if (attempt == 1) {
      cut_short_ = true;
      return cut_short_answer("cannot start the PDF engine: it ends at once");
    }
  }

  const auto deadline = Clock::now() + time;
  for (;;) {
    char type = 0;
    std::string frame;
    Got got = read_frame(child_->socket(), type, frame, deadline);
    if (got == Got::Frame && type == 'L') {
      diagnostics::write_line(frame);
      continue;
    }
    std::optional<StepAnswer> answer;
    if (got == Got::Frame && type == 'A') answer = decode_answer(frame);
    if (answer) {
      // An answer at a bound comes from a process that ends after it.
      if (answer->cut_short) {
        cut_short_ = true;
        pool().give_back(lane_, std::move(child_), false);
      }
      return std::move(*answer);
    }
    std::string why;
    if (got == Got::Late) {
      child_->end();
      why = too_long_text(time);
    } else if (got == Got::TooLong) {
      child_->end();
      why = "the PDF engine sent more than a step answers";
    } else if (got == Got::Frame) {
      // An answer in another wire, or the refusal of an engine whose library is of another
      // build (engine/library_pair.h).
      child_->end();
      why = other_build_text();
    } else {
      why = child_->ended();
    }
    pool().give_back(lane_, std::move(child_), false);
    cut_short_ = true;
    return cut_short_answer(why);
  }
}

}  // namespace sealbook::pdf_reader
