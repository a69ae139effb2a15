// engine_process.cpp: the engine processes and the wire between them and the program.
// (1) A frame is a type byte, a 64-bit little-endian length and the body. The program sends
//     'R' (a request, with the file's descriptor passed along the first byte); the engine
//     process answers any number of 'L' (a line for standard error) and then one 'A'.
// (2) The program waits for a frame with poll() up to the step's deadline and kills the
//     process when it passes. The engine process also sets an alarm a little beyond the
//     bound, so a step that outlives the program (or a program that stopped waiting) ends.
// (3) Processes are kept in a pool that is never destroyed: a thread still waiting on one
//     when the program exits keeps valid state, and the processes end when their socket
//     closes with the program.
#include "extractor/pdf_reader/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "engine/pdfium_document.h"
#include "util/diagnostics.h"

extern char** environ;

namespace sealbook::pdf_reader {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEngineSocket = 3;  // the engine process's end of the socket
// A frame is no longer than what a step can answer: a line for standard error, or an answer
// of at most kMaxAnswerBytes. A longer one is refused at its header, before any of it is held.
constexpr uint64_t kMaxLineFrame = uint64_t{64} << 10;
constexpr uint64_t kMaxAnswerFrame = kMaxAnswerBytes;
constexpr uint64_t kMaxRequestFrame = uint64_t{1} << 20;
// A body is read in pieces of this size at the most, so that its memory is what arrived.
constexpr size_t kReadPiece = size_t{4} << 20;
// The engine process gives its own alarm this much more than the program's bound.
constexpr std::chrono::seconds kAlarmGrace{5};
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

StepAnswer cut_short_answer(std::string text) {
  StepAnswer a = StepAnswer::failure(std::move(text));
  a.cut_short = true;
  return a;
}

// --- frames ---

std::string frame_header(char type, uint64_t length) {
  std::string h(1, type);
  for (int i = 0; i < 8; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

bool send_all(int socket, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The header goes with `pass_fd` (when >= 0) attached to it.
bool send_frame(int socket, char type, const std::string& body, int pass_fd = -1) {
  const std::string header = frame_header(type, body.size());
  if (pass_fd >= 0) {
    msghdr msg{};
    iovec iov{const_cast<char*>(header.data()), header.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    ssize_t n;
    do {
      n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    if (static_cast<size_t>(n) < header.size() &&
        !send_all(socket, header.data() + n, header.size() - static_cast<size_t>(n)))
      return false;
  } else if (!send_all(socket, header.data(), header.size())) {
    return false;
  }
  return send_all(socket, body.data(), body.size());
}

// The body length a 9-byte frame header announces.
uint64_t frame_length(const char* header) {
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t{static_cast<unsigned char>(header[1 + i])} << (8 * i);
  return length;
}

enum class Got { Frame, Closed, Late, TooLong };

// Reads exactly `size` bytes by `deadline` (none: wait as long as it takes).
Got read_exact(int socket, char* data, size_t size, std::optional<Clock::time_point> deadline) {
  while (size > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Got::Late;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000));
    }
    pollfd p{socket, POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Got::Closed;
    if (ready == 0) continue;  // the deadline is checked above
    ssize_t n = ::read(socket, data, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Got::Closed;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Got::Frame;
}

uint64_t frame_limit(char type) {
  switch (type) {
    case 'L': return kMaxLineFrame;
    case 'A': return kMaxAnswerFrame;
    case 'R': return kMaxRequestFrame;
    default: return 0;
  }
}

// Reads one frame whose length its type allows; `body` grows with what arrives.
Got read_frame(int socket, char& type, std::string& body,
               std::optional<Clock::time_point> deadline) {
  char header[9];
  Got got = read_exact(socket, header, sizeof header, deadline);
  if (got != Got::Frame) return got;
  type = header[0];
  const uint64_t length = frame_length(header);
  if (length > frame_limit(type)) return Got::TooLong;
  body.clear();
  while (body.size() < length) {
    const size_t at = body.size();
    body.resize(at + std::min<uint64_t>(length - at, kReadPiece));
    got = read_exact(socket, body.data() + at, body.size() - at, deadline);
    if (got != Got::Frame) return got;
  }
  return Got::Frame;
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

// Processes at once and kept idle, per lane. Four chains can run at once; page views come
// one at a time from the window, with a second for the import page beside it.
struct LaneSize {
  size_t live;
  size_t idle;
};
constexpr LaneSize kLaneSize[] = {{4, 2}, {2, 1}};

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

bool engine_memory_bound_enforced() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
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

// --- the engine process's side ---

namespace {

// The engine's frames go out one at a time: a step's lines from its thread, and an answer
// either from the step's end or, when the step met the memory bound, from the watch.
struct Replies {
  std::mutex mutex;
  int socket = -1;
  bool in_step = false;       // guarded by mutex: a request is being served
  bool answered = false;      // guarded by mutex: its answer went out
  std::string memory_answer;  // encoded once, while memory is there
  uint64_t bound = 0;         // the address-space bound in force; 0: none
};
Replies& replies() {
  static auto* const r = new Replies();
  return *r;
}

void send_line(std::string_view line) {
  const std::string body(line);
  std::lock_guard<std::mutex> lock(replies().mutex);
  (void)send_frame(replies().socket, 'L', body);
}

// The highest address-space size this process has had, from /proc/self/status (read with
// one system call: it is asked often).
uint64_t peak_address_space() {
  static const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  const ssize_t n = status < 0 ? -1 : ::pread(status, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* peak = std::strstr(buffer, "VmPeak:");
  return peak == nullptr ? 0 : std::strtoull(peak + 7, nullptr, 10) << 10;
}

// Whether the process came near its bound: a step that did met it, whatever it answers (an
// engine that checks its allocations gives up with a text of its own, or spins on).
bool near_bound() {
  const uint64_t bound = replies().bound;
  return bound > 0 && peak_address_space() > bound / 10 * 9;
}

// Ends the step under way with the memory text, and this process with it. From any thread;
// `wait`: also when another thread is sending (else the process just ends).
[[noreturn]] void end_out_of_memory(bool wait) {
  Replies& r = replies();
  if (wait ? (r.mutex.lock(), true) : r.mutex.try_lock()) {
    if (r.in_step && !r.answered) (void)send_frame(r.socket, 'A', r.memory_answer);
  }
  ::_exit(0);
}

// Whatever asked for the memory cannot go on: the step ends at once, rather than in an engine
// that catches the failure and spins until the time bound.
void out_of_memory() {
  end_out_of_memory(false);
}

// Watches for the program's end of the socket to close, also while a step runs (an engine
// whose program was killed does not work on until its alarm), and for the process to come
// near its bound during a step.
void* watch(void*) {
  pollfd p{replies().socket, POLLRDHUP, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, 50);
    if (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) ::_exit(0);
    if (near_bound()) {
      bool in_step;
      {
        std::lock_guard<std::mutex> lock(replies().mutex);
        in_step = replies().in_step && !replies().answered;
      }
      if (in_step) end_out_of_memory(true);
    }
  }
}

void start_watch() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{64} << 10);
  pthread_t thread;
  if (::pthread_create(&thread, &attr, watch, nullptr) == 0) ::pthread_detach(thread);
  pthread_attr_destroy(&attr);
}

// Sets the address-space bound, or keeps a lower one the process was started under; answers
// the bound in force (0: none).
uint64_t bound_address_space(uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return 0;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) {
    limit.rlim_cur = limit.rlim_max = wanted;
  } else {
    limit.rlim_cur = limit.rlim_max;
  }
  (void)::setrlimit(RLIMIT_AS, &limit);
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

// One request frame with the descriptor that came along; false at the end of the socket.
bool receive_request(int socket, std::string& body, file::Descriptor& passed) {
  char header[9];
  msghdr msg{};
  iovec iov{header, sizeof header};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  passed = file::Descriptor();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      passed = file::Descriptor(fd);
    }
  }
  if (static_cast<size_t>(n) < sizeof header &&
      read_exact(socket, header + n, sizeof header - static_cast<size_t>(n), std::nullopt) !=
          Got::Frame)
    return false;
  const uint64_t length = frame_length(header);
  if (header[0] != 'R' || length > kMaxRequestFrame) return false;
  body.resize(length);
  return read_exact(socket, body.data(), body.size(), std::nullopt) == Got::Frame;
}

}  // namespace

int serve_engine_requests(int socket, uint64_t address_space) {
  Replies& r = replies();
  r.socket = socket;
  const bool bounded = address_space > 0 && engine_memory_bound_enforced();
  if (bounded) r.bound = bound_address_space(address_space);
  const std::string memory_text = too_much_memory_text(r.bound > 0 ? r.bound : address_space);
  r.memory_answer = encode_answer(cut_short_answer(memory_text));
  start_watch();
  if (r.bound > 0) std::set_new_handler(out_of_memory);
  diagnostics::set_line_sink(send_line);
  std::string body;
  file::Descriptor passed;
  while (receive_request(socket, body, passed)) {
    std::optional<StepRequest> request = decode_request(body);
    StepAnswer answer = StepAnswer::failure("the PDF engine could not read the request");
    bool end_after = false;
    if (request) {
      const file::InputFile input = file::InputFile::adopt(std::move(passed));
      const auto alarm_s = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::milliseconds(request->time_ms) + kAlarmGrace)
                               .count();
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.in_step = true;
        r.answered = false;
      }
      ::alarm(static_cast<unsigned>(std::min<int64_t>(alarm_s, 86'400)));
      try {
        answer = run_step_here(*request, input);
      } catch (const std::bad_alloc&) {
        answer = cut_short_answer(memory_text);
        end_after = true;
      } catch (...) {
        answer = cut_short_answer("the PDF engine failed on the file");
        end_after = true;
      }
      ::alarm(0);
      // The peak stays, so the process ends after such a step.
      if (near_bound()) {
        end_after = true;
        answer = cut_short_answer(memory_text);
      }
    }
    passed = file::Descriptor();
    std::string encoded = encode_answer(answer);
    if (encoded.size() > kMaxAnswerFrame) {
      encoded = encode_answer(StepAnswer::failure("the file's text is too long to read (over " +
                                                  std::to_string(kMaxAnswerFrame >> 20) + " MiB)"));
    }
    bool sent;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      sent = !r.answered && send_frame(socket, 'A', encoded);
      r.answered = true;
      r.in_step = false;
    }
    if (!sent || end_after) break;
  }
  return 0;
}

}  // namespace sealbook::pdf_reader
