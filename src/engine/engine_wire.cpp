/*
 * Moves framed messages over a stream socket: one type byte, eight bytes of length, then the body.
 * Sending loops until all bytes are out and can pass a file descriptor along with the header.
 * Reading takes the header first, checks the length against the limit for its type, and only then
 * makes room for the body. Both sides must keep to whole frames, since after a failed or refused
 * one the stream's position is lost.
 */
#include "engine/engine_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sealbook::pdf_reader::wire {

namespace {

// A body is read in pieces of this size at the most, so that its memory is what arrived.
constexpr size_t kReadPiece = size_t{4} << 20;

std::string frame_header(char type, uint64_t length) {
  std::string h(1, type);
  for (int i = 0; i < 8; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

// A send may take only part of the data, so it loops. MSG_NOSIGNAL turns a closed peer into a
// false answer instead of a SIGPIPE that would end the process.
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

uint64_t frame_limit(char type) {
  switch (type) {
    case 'L': return kMaxLineFrame;
    case 'A': return kMaxAnswerFrame;
    case 'R': return kMaxRequestFrame;
    // An unknown type may carry no body: any length above 0 is then too long.
    default: return 0;
  }
}

}  // namespace

StepAnswer cut_short_answer(std::string text) {
  StepAnswer a = StepAnswer::failure(std::move(text));
  a.cut_short = true;
  return a;
}

bool send_frame(int socket, char type, const std::string& body, int pass_fd) {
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
    // The descriptor travels with the first bytes sent, so the rest of a split header goes out as
    // plain data; attaching it again would pass it twice.
    if (static_cast<size_t>(n) < header.size() &&
        !send_all(socket, header.data() + n, header.size() - static_cast<size_t>(n)))
      return false;
  } else if (!send_all(socket, header.data(), header.size())) {
    return false;
  }
  return send_all(socket, body.data(), body.size());
}

uint64_t frame_length(const char* header) {
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= uint64_t{static_cast<unsigned char>(header[1 + i])} << (8 * i);
  return length;
}

Got read_exact(int socket, char* data, size_t size, std::optional<Clock::time_point> deadline) {
  while (size > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Got::Late;
      // The time left was rounded down, so one millisecond is added to avoid waking just early.
      // Longer waits are cut up: with 90 seconds left it polls for 60, then for the rest.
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

// One deadline covers header and body together, not each piece. Unless the result is Frame, `body`
// may be stale or partly filled.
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

}  // namespace sealbook::pdf_reader::wire
