// engine_serve.cpp: the engine process's side of the wire. Steps run one at a time on the
// main thread; a watch thread ends the process when the program's end of the socket closes or
// the process comes near its address-space bound.
// (1) An engine without a memory budget of its own (poppler) may add only the page budget to
//     the address space the process holds when its step starts; MuPDF keeps its own budget.
// (2) An allocation that fails ends the step at once with the memory text of the limit in
//     force, rather than in an engine that catches the failure and spins until its time bound.
#include "engine/engine_serve.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_steps.h"
#include "engine/engine_wire.h"
#include "engine/pdfium_document.h"
#include "memory_budget.h"
#include "util/diagnostics.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

namespace {

using wire::cut_short_answer;
using wire::frame_length;
using wire::Got;
using wire::kAlarmGrace;
using wire::kMaxAnswerFrame;
using wire::kMaxRequestFrame;
using wire::read_exact;
using wire::send_frame;

// The engine's frames go out one at a time: a step's lines from its thread, and an answer
// either from the step's end or, when the step met the memory bound, from the watch.
struct Replies {
  std::mutex mutex;
  int socket = -1;
  bool in_step = false;       // guarded by mutex: a request is being served
  bool answered = false;      // guarded by mutex: its answer went out
  const std::string* memory_answer = nullptr;  // guarded by mutex: the step's, encoded at start
  uint64_t bound = 0;  // the address-space bound of the process; 0: none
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

// A size in bytes from /proc/self/status ("VmPeak:", "VmSize:"), read with one system call:
// it is asked often.
uint64_t status_bytes(const char* field) {
  static const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  const ssize_t n = status < 0 ? -1 : ::pread(status, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* at = std::strstr(buffer, field);
  return at == nullptr ? 0 : std::strtoull(at + std::strlen(field), nullptr, 10) << 10;
}

// The highest address-space size this process has had.
uint64_t peak_address_space() {
  return status_bytes("VmPeak:");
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
    if (r.in_step && !r.answered && r.memory_answer != nullptr)
      (void)send_frame(r.socket, 'A', *r.memory_answer);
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

// Sets the soft address-space limit; the hard one stays the process's bound.
void limit_address_space(uint64_t soft, uint64_t hard) {
  rlimit limit{soft, hard};
  (void)::setrlimit(RLIMIT_AS, &limit);
}

// Whether the step's engine keeps no memory budget of its own (1).
bool keeps_no_budget(StepKind kind) {
  return kind == StepKind::Poppler;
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

void allocation_failed() {
  if (replies().bound > 0) out_of_memory();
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

int serve_engine_requests(int socket, uint64_t address_space) {
  Replies& r = replies();
  r.socket = socket;
  const bool bounded = address_space > 0 && engine_memory_bound_enforced();
  if (bounded) r.bound = bound_address_space(address_space);
  const std::string memory_text = too_much_memory_text(r.bound > 0 ? r.bound : address_space);
  const std::string budget_text = too_much_memory_text(mupdf_budget::kBudget);
  const std::string memory_answer = encode_answer(cut_short_answer(memory_text));
  const std::string budget_answer = encode_answer(cut_short_answer(budget_text));
  r.memory_answer = &memory_answer;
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
      const bool room_limited = r.bound > 0 && keeps_no_budget(request->kind);
      const std::string& step_memory_text = room_limited ? budget_text : memory_text;
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.in_step = true;
        r.answered = false;
        r.memory_answer = room_limited ? &budget_answer : &memory_answer;
      }
      if (room_limited)
        limit_address_space(
            std::min(status_bytes("VmSize:") + uint64_t{mupdf_budget::kBudget}, r.bound),
            r.bound);
      ::alarm(static_cast<unsigned>(std::min<int64_t>(alarm_s, 86'400)));
      try {
        answer = run_step_here(*request, input);
      } catch (const std::bad_alloc&) {
        answer = cut_short_answer(step_memory_text);
        end_after = true;
      } catch (...) {
        answer = cut_short_answer("the PDF engine failed on the file");
        end_after = true;
      }
      ::alarm(0);
      if (room_limited) limit_address_space(r.bound, r.bound);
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
