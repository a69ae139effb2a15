// RawSocketServer: a loopback listener that speaks bytes, not HTTP, for the failures a real
// server library will not produce: a connection closed right after accept, a truncated body,
// an answer that never comes, comes late or at a crawl, a request left unread, a chain of
// redirects. Each connection is handled on its own thread; the raw bytes of every request it
// read are kept for the test.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sealbook::testing {

struct RawAction {
  bool read_request = true;  // false: close at once, without reading (accept-then-close)
  std::string reply;         // written as it is after the request was read
  bool hang = false;         // after the reply (if any), keep the connection open and silent
  // After the reply: these bytes at 2 a second, until they are out, the peer has gone or the
  // server stops.
  std::string trickle;
  // Before the reply, with the request read: a server at work on it.
  std::chrono::milliseconds pause{0};
  // With read_request false: keep the connection open, its request unread, until the server
  // stops (a send that stalls once the socket buffers are full).
  bool hold_unread = false;
  // After the reply: each piece written once its pause has passed, in order (a head split
  // across packets, heads sent now and then), until the peer has gone or the server stops.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> paced{};
};

// Decides what one connection gets: `index` counts connections from 0. Called twice per
// connection: first with an empty `request` (only read_request counts), then, unless the
// connection was closed at once, with the raw head and body read.
using RawScript = std::function<RawAction(size_t index, const std::string& request)>;

class RawSocketServer {
 public:
  explicit RawSocketServer(RawScript script);
  ~RawSocketServer();  // closes every connection and joins
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const;
  std::vector<std::string> requests() const;  // raw request texts, in arrival order

  // Scripts.
  static RawScript close_at_once();
  static RawScript reply_with(std::string raw);
  // The request read whole, then `raw` after `pause`.
  static RawScript reply_after(std::chrono::milliseconds pause, std::string raw);
  // Nothing read, nothing sent, the connection kept open.
  static RawScript never_read();
  static RawScript hang_up_silent();
  // `at_once` right away, then `slowly` at 2 bytes a second.
  static RawScript trickle(std::string at_once, std::string slowly);
  // Every request is answered 302 to /hop/<n+1> (same server) for `hops` answers, then `final`.
  static RawScript redirect_chain(int hops, std::string final_reply);
  // The request read whole, then each piece after its pause; the connection closes after the
  // last one.
  static RawScript paced(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces);

  // "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\nConnection: close\r\n\r\n<body>".
  static std::string http_reply(int status, const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sealbook::testing
