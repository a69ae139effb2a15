/*
 * Plays a scripted server on a loopback port and gives each accepted connection its own thread.
 * The constructor binds, listens and starts the accept thread; that thread numbers the connections
 * and starts serve, which asks the script, reads and logs the request, then writes the reply, the
 * trickle and the paced pieces. The atomic stopping flag is checked between short waits, so the
 * destructor sets it, then joins the acceptor first and the connections after.
 */
#include "server/raw_socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace sealbook::testing {

namespace {

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
std::string read_request(int fd, const std::atomic<bool>& stopping) {
  std::string data;
  size_t body_start = std::string::npos;
  size_t content_length = 0;
  char buf[4096];
  while (!stopping) {
    // With no Content-Length the body counts as empty and the head alone ends the loop. A 100-byte
    // head, blank line included, with Content-Length 20 ends it at 120 bytes.
    if (body_start != std::string::npos && data.size() >= body_start + content_length) break;
    pollfd p{fd, POLLIN, 0};
    // The 50 ms limit lets a silent peer's thread notice stopping; a timeout just goes round
    // again.
    int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (body_start == std::string::npos) {
      // Searches all of data, not just the new bytes, as the blank line may be split between two
      // reads.
      size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      body_start = end + 4;
      std::string head = data.substr(0, end);
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The leading line break ties the match to the start of a header line, so x-content-length
      // does not match. The pattern is 17 characters long, hence the offset; stoul skips the space
      // after the colon.
      size_t cl = head.find("\r\ncontent-length:");
      if (cl != std::string::npos) content_length = std::stoul(head.substr(cl + 17));
    }
  }
  return data;
}

// send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns a write
// to a closed peer into a false return instead of a SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One byte every 500 ms; the waits are cut short when the server stops.
void write_slowly(int fd, const std::string& bytes, const std::atomic<bool>& stopping) {
  for (size_t at = 0; at < bytes.size() && !stopping; ++at) {
    if (!write_all(fd, std::string_view(bytes).substr(at, 1))) return;
    for (int slice = 0; slice < 25 && !stopping; ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace

// script, listen_fd and port are set before the acceptor starts and stay as they are, so threads
// read them without the mutex. script may run on several connection threads at once, so one with
// state of its own must guard it.
struct RawSocketServer::Impl {
  RawScript script;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Below, only under mutex.
  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::vector<std::string> requests;
  size_t next_index = 0;

  void serve(int fd, size_t index) {
    std::string request;
    RawAction first = script(index, request);
    if (!first.read_request) {
      while (first.hold_unread && !stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
      return;
    }
    request = read_request(fd, stopping);
    {
      // Logged before any reply goes out, so a client holding its answer finds its request here.
      // Entries follow the order in which reads finish, which can differ from index.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    RawAction action = script(index, request);
    const auto reply_at = std::chrono::steady_clock::now() + action.pause;
    while (std::chrono::steady_clock::now() < reply_at && !stopping) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!action.reply.empty()) write_all(fd, action.reply);
    write_slowly(fd, action.trickle, stopping);
    for (const auto& [pause, piece] : action.paced) {
      // Each pause starts when the piece before it is out: pauses of 100 and 200 ms put the second
      // piece about 300 ms after the first wait began.
      const auto write_at = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < write_at && !stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (stopping || !write_all(fd, piece)) break;
    }
    while (action.hang && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      size_t index = next_index++;
      connections.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }
};

RawSocketServer::RawSocketServer(RawScript script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->listen_fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0) {
    ::close(impl_->listen_fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

RawSocketServer::~RawSocketServer() {
  impl_->stopping = true;
  impl_->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out before joining: serve needs the mutex to log its request, so a join under it could
    // deadlock. The acceptor has ended, so no thread is added after the swap.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
  ::close(impl_->listen_fd);
}

std::string RawSocketServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int RawSocketServer::port() const {
  return impl_->port;
}

std::vector<std::string> RawSocketServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RawScript RawSocketServer::close_at_once() {
  return [](size_t, const std::string&) { return RawAction{false, {}, false, {}}; };
}

RawScript RawSocketServer::reply_with(std::string raw) {
  return [raw](size_t, const std::string&) { return RawAction{true, raw, false, {}}; };
}

RawScript RawSocketServer::reply_after(std::chrono::milliseconds pause, std::string raw) {
  return [pause, raw](size_t, const std::string&) {
    RawAction a;
    a.reply = raw;
    a.pause = pause;
    return a;
  };
}

RawScript RawSocketServer::never_read() {
  return [](size_t, const std::string&) {
    RawAction a;
    a.read_request = false;
    a.hold_unread = true;
    return a;
  };
}

RawScript RawSocketServer::hang_up_silent() {
  return [](size_t, const std::string&) { return RawAction{true, {}, true, {}}; };
}

RawScript RawSocketServer::trickle(std::string at_once, std::string slowly) {
  return [at_once, slowly](size_t, const std::string&) {
    RawAction a;
    a.reply = at_once;
    a.trickle = slowly;
    return a;
  };
}

RawScript RawSocketServer::paced(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces) {
  return [pieces](size_t, const std::string&) {
    RawAction a;
    a.paced = pieces;
    return a;
  };
}

// Counts connections, not paths, so it relies on Connection: close bringing each hop in on a new
// one. With hops 2, connection 0 is sent to /hop/1, connection 1 to /hop/2, and later ones get
// final_reply.
RawScript RawSocketServer::redirect_chain(int hops, std::string final_reply) {
  return [hops, final_reply](size_t index, const std::string&) {
    if (static_cast<int>(index) >= hops) return RawAction{true, final_reply, false, {}};
    std::string reply = "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(index + 1) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return RawAction{true, reply, false, {}};
  };
}

std::string RawSocketServer::http_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace sealbook::testing
