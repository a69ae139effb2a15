/*
 * Runs the HTTP client, and the account calls built on it, against loopback servers that play a
 * scripted reply and keep the raw bytes they received. Most tests start a server, point the shared
 * base URL at it, send a request and then examine the outcome, which is either a response or a
 * classified send failure. Where a test needs short time-outs it installs them before sending.
 * Base URL and time-outs outlive a single test, so the fixture resets them afterwards, and tests
 * without the fixture reset the base URL themselves.
 */
#include "server/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "server/account.h"
#include "server/authorized.h"
#include "server/raw_socket_server.h"
#include "server/server_fixture.h"
#include "server/telemetry.h"

namespace sealbook::testing {

// Finds a loopback port that refuses connections: sin_port stays 0 in the zeroed address, so the
// kernel picks a free port, and getsockname reads the number back. That must happen while the
// socket is still open. The port stays refused for as long as no other process binds it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens: connections are refused
  return ntohs(addr.sin_port);
}

namespace {

using server::HttpClient;
using server::HttpRequest;
using server::HttpResponse;
using server::SendFailure;
using server::SendFailureKind;
using server::StreamSink;

// One recorded request taken apart for comparison. Lower-cased, sorted headers make the check
// independent of the case and order in which the client wrote them, while the values keep their
// exact bytes.
struct RawRequest {
  std::string request_line;
  std::vector<std::string> headers;  // "name: value", name lower-cased, sorted
  std::string body;
};

// Cuts the raw bytes at the first blank line. "GET /x HTTP/1.1\r\nHost: a\r\n\r\nhi" gives that
// request line, the header "host: a" and the body "hi". Without a blank line the whole input
// counts as head and the body is empty.
RawRequest split(const std::string& raw) {
  RawRequest out;
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  out.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t pos = head.find("\r\n");
  out.request_line = head.substr(0, pos);
  while (pos != std::string::npos) {
    // pos stands on the CRLF that ends the previous line, so the header starts two bytes on. When
    // no further CRLF is found this is the last header, because the blank line was cut off with
    // the head.
    size_t next = head.find("\r\n", pos + 2);
    std::string line =
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Taking the rest from the colon on leaves the value untouched. Each header line must contain
    // a colon, since substr throws std::out_of_range when given npos.
    out.headers.push_back(name + line.substr(colon));
    pos = next;
  }
  std::sort(out.headers.begin(), out.headers.end());
  return out;
}

class RawFixture : public ::testing::Test {
 protected:
  // A proxy taken from the environment could divert requests away from the loopback servers.
  void SetUp() override { clear_proxy_environment(); }
  void TearDown() override {
    (void)server::set_server_base_url_for_testing("");
    server::set_http_timeouts_for_testing({});
  }
  // A failed ASSERT in a helper returns from the helper alone: the test is marked as failed, but
  // its body goes on.
  void point_at(const std::string& url) {
    ASSERT_TRUE(server::set_server_base_url_for_testing(url));
  }
  MemorySession session;
};

// Makes each account call once against a server that answers 500, then compares the whole request.
// The header list is matched in full, so an additional header fails the test just as a missing one
// does.
TEST_F(RawFixture, EachCallSendsExactlyItsHeadersAndCompactBody) {
  RawSocketServer raw(RawSocketServer::reply_with(RawSocketServer::http_reply(500, "{}")));
  point_at(raw.base_url());
  const std::string host = "host: 127.0.0.1:" + std::to_string(raw.port());
  // The access token holds a two-byte UTF-8 character, to show that the header carries its bytes
  // unchanged; the quote in the refresh token shows that JSON bodies escape it.
  session.login_as("acc\xc3\xa9ss", "ref\"resh");
  session.set("auth_device_id", "dev-1");

  struct Case {
    std::string name;
    std::function<void()> run;
    std::string request_line;
    bool has_bearer;
    std::string body;
  };
  // The expected bodies have their keys in alphabetical order and no blanks between tokens. The
  // login body needs the j delimiter because the device name followed by its closing quote
  // contains )", which would end a plain raw string early. The register row shows that capitals
  // and surrounding blanks in the email are sent as given.
  const Case cases[] = {
      {"login", [&] { (void)server::auth_login(session, "a@b.c", "p\\w"); },
       "POST /api/auth/login HTTP/1.1", false,
       R"j({"app_version":"0.6.6","device_id":"dev-1","device_name":"Sealbook (linux)","email":"a@b.c","password":"p\\w","platform":"linux"})j"},
      {"register", [&] { (void)server::auth_register(" A@b.c ", "p w"); },
       "POST /api/auth/register HTTP/1.1", false, R"({"email":" A@b.c ","password":"p w"})"},
      {"forgot", [&] { (void)server::auth_forgot_password("a@b.c"); },
       "POST /api/auth/forgot-password HTTP/1.1", false, R"({"email":"a@b.c"})"},
      {"reset", [&] { (void)server::auth_reset_password("tok\n1", "pw"); },
       "POST /api/auth/reset-password HTTP/1.1", false, R"({"password":"pw","token":"tok\n1"})"},
      {"refresh", [&] { (void)server::refresh_access_token(session, "acc\xc3\xa9ss"); },
       "POST /api/auth/refresh HTTP/1.1", false,
       R"({"device_id":"dev-1","refresh_token":"ref\"resh"})"},
      {"logout", [&] { (void)server::auth_logout(session); }, "POST /api/auth/logout HTTP/1.1",
       false, R"({"refresh_token":"ref\"resh"})"},
      {"telemetry", [&] { (void)server::send_telemetry_ping(session); },
       "POST /api/telemetry/ping HTTP/1.1", false,
       R"({"app_version":"0.6.6","device_id":"dev-1","platform":"linux-x86_64"})"},
      {"session check", [&] { (void)server::auth_check_session(session); },
       "GET /api/auth/me HTTP/1.1", true, ""},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    c.run();
    auto requests = raw.requests();
    // Exactly one new request per call: a retry after the 500, or a refresh set off by it, would
    // make two. Stopping here also keeps the index below within range.
    ASSERT_EQ(requests.size(), seen + 1) << c.name;
    RawRequest r = split(requests[seen++]);
    EXPECT_EQ(r.request_line, c.request_line) << c.name;
    // These two headers go with each call; the content headers are expected only where there is a
    // body, and the bearer token only for the session check.
    std::vector<std::string> expected = {"accept: */*", host};
    if (c.has_bearer) expected.push_back("authorization: Bearer acc\xc3\xa9ss");
    if (!c.body.empty()) {
      expected.push_back("content-length: " + std::to_string(c.body.size()));
      expected.push_back("content-type: application/json");
    }
    // split() sorts what was received, so the expected list has to be in the same order before the
    // two can be equal.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.headers, expected) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    session.login_as("acc\xc3\xa9ss", "ref\"resh");  // logout and the 500s may have cleared it
  }
}

// Pairs keep the order they were given in. Within values ":" becomes %3A, "+" becomes %2B and "&"
// becomes %26, while a blank becomes "+", so "a b&c" is sent as a+b%26c.
TEST_F(RawFixture, QueryIsFormEncodedAfterThePath) {
  RawSocketServer raw(RawSocketServer::reply_with(RawSocketServer::http_reply(200, "{}")));
  point_at(raw.base_url());
  HttpClient client;
  HttpRequest request{
      .method = "GET",
      .path = "/api/sync/pull",
      .query = {{"since", "2024-01-01T00:00:00+00:00"}, {"limit", "100"}, {"q", "a b&c"}}};
  auto outcome = client.send(request);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  EXPECT_EQ(
      split(raw.requests().at(0)).request_line,
      "GET /api/sync/pull?since=2024-01-01T00%3A00%3A00%2B00%3A00&limit=100&q=a+b%26c HTTP/1.1");
}

// One way for a send to fail, with the beginnings of the two texts it must give: the client's own
// description and the message derived from it for the user.
struct FailureCase {
  std::string name;
  std::function<std::unique_ptr<RawSocketServer>()> make;  // nullptr: a closed port
  std::optional<std::string> token;
  SendFailureKind kind;
  std::string description_start;
  std::string network_text;
};

TEST_F(RawFixture, SendFailuresAreClassifiedWithTheirTexts) {
  const std::string unreachable =
      "Unable to connect to server. Please check your internet connection.";
  const std::string send_failed = "Failed to send request. Please check your internet connection.";
  // A low-speed window and an answer wait of one second let the silent server's row end soon; the
  // default window alone is 30 seconds.
  server::set_http_timeouts_for_testing(
      {std::chrono::seconds(5), std::chrono::seconds(1), 1024, std::chrono::seconds(1)});
  // Refused connections count as Connect, whereas a server that accepts and then closes, or
  // answers with something that is not HTTP, counts as Send. Eleven redirects are one more than
  // the client follows. A token with a line break would add a header line of its own, so it is
  // refused while the request is being built, as is one with a tab.
  const FailureCase cases[] = {
      {"closed port", nullptr, std::nullopt, SendFailureKind::Connect,
       "error sending request for url (", unreachable},
      {"accept then close",
       [] { return std::make_unique<RawSocketServer>(RawSocketServer::close_at_once()); },
       std::nullopt, SendFailureKind::Send, "error sending request for url (", send_failed},
      {"garbage head",
       [] {
         return std::make_unique<RawSocketServer>(RawSocketServer::reply_with("NOT HTTP\r\n\r\n"));
       },
       std::nullopt, SendFailureKind::Send, "error sending request for url (", send_failed},
      {"eleven redirects",
       [] {
         return std::make_unique<RawSocketServer>(
             RawSocketServer::redirect_chain(11, RawSocketServer::http_reply(200, "{}")));
       },
       std::nullopt, SendFailureKind::Redirect, "error following redirect for url (",
       "Network error: error following redirect for url ("},
      {"silent server",
       [] { return std::make_unique<RawSocketServer>(RawSocketServer::hang_up_silent()); },
       std::nullopt, SendFailureKind::Timeout, "error sending request for url (",
       "Connection timed out. Please try again."},
      {"line feed in token",
       [] { return std::make_unique<RawSocketServer>(RawSocketServer::close_at_once()); },
       "abc\r\nX-Evil: 1", SendFailureKind::Build, "builder error", "Network error: builder error"},
      {"tab in token",
       [] { return std::make_unique<RawSocketServer>(RawSocketServer::close_at_once()); }, "a\tb",
       SendFailureKind::Build, "builder error", "Network error: builder error"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RawSocketServer> raw = c.make ? c.make() : nullptr;
    // An empty make function means that no server is started, and the request goes to a port that
    // was just closed.
    std::string base = raw ? raw->base_url() : "http://127.0.0.1:" + std::to_string(closed_port());
    point_at(base);
    HttpClient client;
    auto outcome = client.send({.method = "GET", .path = "/api/auth/me", .bearer_token = c.token});
    ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome)) << c.name;
    const auto& failure = std::get<SendFailure>(outcome);
    EXPECT_EQ(failure.kind, c.kind) << c.name;
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with".
    EXPECT_EQ(failure.description.rfind(c.description_start, 0), 0u)
        << c.name << ": " << failure.description;
    // Apart from builder errors, the description is known in full: the opening text, the URL that
    // was asked for and a closing bracket.
    if (c.kind != SendFailureKind::Build) {
      EXPECT_EQ(failure.description, c.description_start + base + "/api/auth/me)") << c.name;
    }
    // Only the beginning is compared, because the redirect message goes on with the URL.
    EXPECT_EQ(server::network_error_message(failure).rfind(c.network_text, 0), 0u) << c.name;
    // Both Build rows start a server, so raw is set here, and its empty record shows that the bad
    // token stopped the request before anything was sent.
    if (c.kind == SendFailureKind::Build) {
      EXPECT_TRUE(raw->requests().empty()) << c.name;
    }
  }
}

// The upper limit that is still allowed: ten redirects and the final answer make eleven requests.
// One redirect more is the failure row in the test above.
TEST_F(RawFixture, TenRedirectsAreFollowedToTheAnswer) {
  RawSocketServer raw(
      RawSocketServer::redirect_chain(10, RawSocketServer::http_reply(200, R"({"ok":1})")));
  point_at(raw.base_url());
  HttpClient client;
  auto outcome = client.send({.method = "GET", .path = "/api/backup/list"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200);
  EXPECT_EQ(std::get<HttpResponse>(outcome).body, R"({"ok":1})");
  EXPECT_EQ(raw.requests().size(), 11u);
}

// The head promises 100 bytes but 11 arrive before the connection closes. Since a head was
// received, the outcome is a response with body_complete false and not a send failure.
TEST_F(RawFixture, ABodyCutShortIsAnAnswerWithAnIncompleteBody) {
  RawSocketServer raw(RawSocketServer::reply_with(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"message\":"));
  point_at(raw.base_url());
  HttpClient client;
  auto outcome = client.send({.method = "GET", .path = "/x"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200);
  EXPECT_FALSE(std::get<HttpResponse>(outcome).body_complete);
  // A second request, answered in the same way, shows what the account layer makes of it: a parse
  // error instead of a network message.
  EXPECT_EQ(server::auth_register("a", "b").error(),
            "Failed to parse response: request or response body error");
}

// Fewer than the low-speed bytes a second for the whole window ends a transfer, head or body,
// sent or streamed, as a time-out; a large answer or upload at loopback speed goes through
// whole. Each trickle would end by itself after some 50 s at its 2 bytes a second, far beyond
// its 1 s window (a trickled head counts from its first line); the large transfers get 5 s, so
// that a busy machine's pause does not count as a slow server.
TEST_F(RawFixture, ATransferBelowTheLowSpeedIsCutOffAFastOneIsNot) {
  // The overrides below would hide a change of the defaults, so these are checked first.
  EXPECT_EQ(server::HttpTimeouts{}.stall, std::chrono::seconds(30));
  EXPECT_EQ(server::HttpTimeouts{}.low_speed_bytes, 1024);
  // Forty blanks before the braces are still valid JSON and bring the body to 42 bytes, enough to
  // keep a trickle going far past its window.
  const std::string small = RawSocketServer::http_reply(200, std::string(40, ' ') + "{}");
  // Adding 4 keeps the blank line with the head, so in the body row the head is complete before
  // the slow part begins.
  const size_t head_end = small.find("\r\n\r\n") + 4;
  const std::string large(8 << 20, 'x');
  struct Case {
    std::string name;
    RawScript script;
    bool streamed;
    std::optional<std::string> upload;
    // nullopt: a Timeout failure; else the answer's body and whether it is complete.
    std::optional<std::pair<std::string, bool>> answer;
    std::chrono::seconds window{1};
  };
  const Case cases[] = {
      {"head trickles", RawSocketServer::trickle("", small), false, std::nullopt, std::nullopt},
      {"body trickles", RawSocketServer::trickle(small.substr(0, head_end), small.substr(head_end)),
       false, std::nullopt, std::nullopt},
      {"streamed head trickles", RawSocketServer::trickle("", small), true, std::nullopt,
       std::nullopt},
      {"large answer", RawSocketServer::reply_with(RawSocketServer::http_reply(200, large)), false,
       std::nullopt, std::pair{large, true}, std::chrono::seconds(5)},
      {"large upload", RawSocketServer::reply_with(RawSocketServer::http_reply(200, "{}")), false,
       large, std::pair{std::string("{}"), true}, std::chrono::seconds(5)},
  };
  for (const auto& c : cases) {
    // The answer wait is left out here and takes the struct's default, so the window is the value
    // that differs between rows.
    server::set_http_timeouts_for_testing({std::chrono::seconds(5), c.window, 1024});
    RawSocketServer raw(c.script);
    point_at(raw.base_url());
    HttpClient client;
    // What arrives is dropped, because the streamed row checks just the way the transfer ends.
    StreamSink sink{.on_data = [](const char*, size_t) { return true; }};
    auto outcome =
        c.streamed ? client.stream_get(raw.base_url() + "/pkg", sink)
                   : client.send({.method = c.upload ? "POST" : "GET", .path = "/api/sync/pull",
                                  .json_body = c.upload});
    // A transfer that is too slow must come back as a failure even if its head had already
    // arrived, as in the row where the body trickles.
    if (!c.answer) {
      ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome)) << c.name;
      EXPECT_EQ(server::network_error_message(std::get<SendFailure>(outcome)),
                "Connection timed out. Please try again.")
          << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.name;
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body_complete, c.answer->second) << c.name;
    EXPECT_EQ(response.timed_out, !c.answer->second) << c.name;
    if (c.answer->second) {
      EXPECT_EQ(response.body.size(), c.answer->first.size()) << c.name;
      // Compared inside EXPECT_TRUE so that a mismatch does not print 8 MiB of text; the size
      // check before it gives a short message instead.
      EXPECT_TRUE(response.body == c.answer->first) << c.name;
    }
    if (c.upload) {
      ASSERT_EQ(raw.requests().size(), 1u) << c.name;
      // The record includes the head, so it has to be at least as long as the 8 MiB body; a
      // shorter one would mean that the upload was cut off.
      EXPECT_GE(raw.requests()[0].size(), c.upload->size()) << c.name;
    }
  }
}

// Once the request is out whole the server may work on it for up to the answer wait, however
// long the low-speed window: a large push it takes long to store is answered, not failed and
// sent again. A server that never answers, an answer that trickles after its head and a request
// the server never reads still end as time-outs.
TEST_F(RawFixture, AServerAtWorkIsWaitedForAStalledTransferIsNot) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::string answer = RawSocketServer::http_reply(200, R"({"stored":10000})");
  const size_t head_end = answer.find("\r\n\r\n") + 4;
  struct Case {
    std::string name;
    RawScript script;
    bool streamed;
    std::optional<std::string> upload;
    milliseconds answer_wait;
    bool answered;  // else a Timeout
    bool whole_wait = false;  // the Timeout comes no sooner than the answer wait
  };
  // In the first row 2048 bytes average less than 1024 a second once 2 seconds have passed, yet
  // the reply comes after 6 and must still be accepted. The 32 MiB upload is far larger than usual
  // socket buffers, so with no reader it stalls while being sent, and the low-speed window has to
  // end it rather than the 60 second answer wait.
  const Case cases[] = {
      // A small body answered well after the window: no rate averaged over it lasts that long.
      {"push answered after the window", RawSocketServer::reply_after(seconds(6), answer), false,
       std::string(2 << 10, 'r'), seconds(60), true},
      {"streamed answer after the window", RawSocketServer::reply_after(seconds(3), answer), true,
       std::nullopt, seconds(60), true},
      {"never answered", RawSocketServer::hang_up_silent(), false, std::string(1 << 10, 'r'),
       seconds(2), false, true},
      {"streamed body trickles",
       RawSocketServer::trickle(answer.substr(0, head_end), answer.substr(head_end)), true,
       std::nullopt, seconds(60), false},
      {"request never read", RawSocketServer::never_read(), false, std::string(32 << 20, 'r'),
       seconds(60), false},
  };
  for (const auto& c : cases) {
    server::set_http_timeouts_for_testing({seconds(5), seconds(1), 1024, c.answer_wait});
    RawSocketServer raw(c.script);
    point_at(raw.base_url());
    HttpClient client;
    std::string streamed;
    // Streamed bytes are collected here for the comparison further down. on_head stays unset,
    // which shows that a stream can do without it.
    StreamSink sink{.on_data = [&](const char* data, size_t size) {
      streamed.append(data, size);
      return true;
    }};
    // The steady clock does not jump when the system time is changed, which the lower bound on the
    // waiting time relies on.
    const auto start = std::chrono::steady_clock::now();
    auto outcome =
        c.streamed ? client.stream_get(raw.base_url() + "/pkg", sink)
                   : client.send({.method = "POST", .path = "/api/sync/push", .json_body = c.upload});
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!c.answered) {
      ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome)) << c.name;
      EXPECT_EQ(std::get<SendFailure>(outcome).kind, SendFailureKind::Timeout) << c.name;
      EXPECT_EQ(server::network_error_message(std::get<SendFailure>(outcome)),
                "Connection timed out. Please try again.")
          << c.name;
      // Just a lower bound is checked, so a busy machine that takes longer does not fail the test.
      if (c.whole_wait) {
        EXPECT_GE(waited, c.answer_wait) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.name;
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_TRUE(response.body_complete) << c.name;
    // The body of a streamed answer is taken from what the sink collected, that of a plain send
    // from the response.
    EXPECT_EQ(c.streamed ? streamed : response.body, R"({"stored":10000})") << c.name;
    if (c.upload) {
      // A single recorded request shows that the push was not sent again while the server was at
      // work.
      ASSERT_EQ(raw.requests().size(), 1u) << c.name;
      EXPECT_EQ(split(raw.requests()[0]).body, *c.upload) << c.name;
    }
  }
}

// 1xx heads are part of the wait for the answer: however they come, split across packets or
// whole, the answer wait from the request's sending still ends the request, and no sooner. Each
// server sends its heads for four times the answer wait and then closes without an answer; a
// final answer after a few heads is still read.
TEST_F(RawFixture, InformationalHeadsDoNotStretchTheAnswerWait) {
  using std::chrono::milliseconds;
  using Pieces = std::vector<std::pair<milliseconds, std::string>>;
  const milliseconds answer_wait(2000);
  const std::string status_line = "HTTP/1.1 102 Processing\r\n";
  // Builds a list of pauses, each with the bytes that follow it. A split head takes 250 + 150 ms
  // and a whole one 400 ms, so equal counts last equally long in both forms. The parameter named
  // split hides the function of that name inside the lambda.
  auto heads = [&](bool split, int count) {
    Pieces pieces;
    for (int i = 0; i < count; ++i) {
      if (split) {
        pieces.emplace_back(milliseconds(250), status_line);
        pieces.emplace_back(milliseconds(150), "\r\n");
      } else {
        pieces.emplace_back(milliseconds(400), status_line + "\r\n");
      }
    }
    return pieces;
  };
  // 4 * 2000 / 400 = 20 heads, which keep arriving for 8 seconds.
  const int lasting = static_cast<int>(4 * answer_wait / milliseconds(400));
  // Two split heads take 800 ms and the answer follows 100 ms later, so it comes after some 900
  // ms, well within the 2 second wait.
  Pieces answered = heads(true, 2);
  answered.emplace_back(milliseconds(100), RawSocketServer::http_reply(200, R"({"stored":1})"));
  struct Case {
    std::string name;
    Pieces pieces;
    bool answered;  // else a Timeout no sooner than the answer wait
  };
  const Case cases[] = {
      {"heads split in two packets", heads(true, lasting), false},
      {"heads in one packet each", heads(false, lasting), false},
      {"heads, then the answer", answered, true},
  };
  for (const auto& c : cases) {
    // The low-speed window is half the answer wait, so the two limits can be told apart by the
    // time that passes.
    server::set_http_timeouts_for_testing(
        {std::chrono::seconds(5), std::chrono::seconds(1), 1024, answer_wait});
    RawSocketServer raw(RawSocketServer::paced(c.pieces));
    point_at(raw.base_url());
    HttpClient client;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = client.send(
        {.method = "POST", .path = "/api/sync/push", .json_body = std::string(512, 'r')});
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.answered) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.name;
      EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200) << c.name;
      EXPECT_EQ(std::get<HttpResponse>(outcome).body, R"({"stored":1})") << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome)) << c.name;
    EXPECT_EQ(std::get<SendFailure>(outcome).kind, SendFailureKind::Timeout) << c.name;
    EXPECT_EQ(server::network_error_message(std::get<SendFailure>(outcome)),
              "Connection timed out. Please try again.")
        << c.name;
    // The heads bring 27 bytes every 400 ms, far below 1024 a second. Ending before 2 seconds
    // would mean that the low-speed window had been applied to the wait for an answer.
    EXPECT_GE(waited, answer_wait) << c.name;
  }
}

// A streamed GET ends the way a send does: the same failure kinds, an incomplete body kept.
TEST_F(RawFixture, StreamedGetEndsLikeASend) {
  struct Case {
    std::string name;
    std::string reply;  // empty: a closed port
    std::string path;
    std::optional<SendFailureKind> kind;  // nullopt: an answer whose body broke off
  };
  // The first target is plain HTTP on port 1. Redirect as the kind, and not Connect, shows that
  // the hop is refused without being tried, although the stream itself began over plain HTTP. The
  // second target lacks its closing bracket and cannot be parsed as a URL.
  const Case cases[] = {
      {"redirect to http",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n"
       "Content-Length: 0\r\n\r\n",
       "/pkg", SendFailureKind::Redirect},
      {"redirect to no URL",
       "HTTP/1.1 302 Found\r\nLocation: https://[::1\r\n"
       "Content-Length: 0\r\n\r\n",
       "/pkg", SendFailureKind::Redirect},
      {"space in the URL", RawSocketServer::http_reply(200, "{}"), "/a b", SendFailureKind::Build},
      {"closed port", "", "/pkg", SendFailureKind::Connect},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc",
       "/pkg", std::nullopt},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RawSocketServer> raw;
    if (!c.reply.empty())
      raw = std::make_unique<RawSocketServer>(RawSocketServer::reply_with(c.reply));
    const std::string base =
        raw ? raw->base_url() : "http://127.0.0.1:" + std::to_string(closed_port());
    point_at(base);
    std::string received;
    server::StreamSink sink;
    sink.on_head = [](int, std::optional<uint64_t>) { return true; };
    sink.on_data = [&](const char* data, size_t size) {
      received.append(data, size);
      return true;
    };
    HttpClient client;
    // stream_get takes a whole URL, where send takes a path below the base URL.
    auto outcome = client.stream_get(base + c.path, sink);
    if (!c.kind) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.name;
      EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200) << c.name;
      EXPECT_FALSE(std::get<HttpResponse>(outcome).body_complete) << c.name;
      // The 3 of 100 promised bytes that came before the break have still reached the sink.
      EXPECT_EQ(received, "abc") << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome)) << c.name;
    const auto& failure = std::get<SendFailure>(outcome);
    EXPECT_EQ(failure.kind, *c.kind) << c.name << ": " << failure.description;
    if (*c.kind == SendFailureKind::Redirect) {
      // The description names the URL that was first asked for, not the target of the redirect.
      EXPECT_EQ(failure.description, "error following redirect for url (" + base + c.path + ")")
          << c.name;
    }
  }
}

// Follows one redirect to another host name and one within the same host, both with a bearer
// token. The token must be gone from the first and still present on the second.
TEST_F(RawFixture, AuthorizationGoesToTheSameHostOnlyOnRedirect) {
  RawSocketServer other(RawSocketServer::reply_with(RawSocketServer::http_reply(200, "{}")));
  StandinServer standin;
  point_at(standin.base_url());
  // Another host: "localhost" is not the host name the request began with.
  standin.script(
      "GET", "/api/backup/status",
      {.status = 307,
       .headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/x"}}});
  // A Location without a host is resolved against the current URL, so this redirect stays on the
  // same host and port.
  standin.script("GET", "/api/backup/schedule",
                 {.status = 302, .headers = {{"Location", "/api/backup/list"}}});

  HttpClient client;
  auto away =
      client.send({.method = "GET", .path = "/api/backup/status", .bearer_token = "secret"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(away));
  // The redirect itself has to be followed; otherwise the checks for a missing token would have no
  // request to look at.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].find("secret"), std::string::npos);
  // Leaving out the first letter finds the header name whether it is written with a capital or
  // not.
  EXPECT_EQ(other.requests()[0].find("uthorization"), std::string::npos);

  auto same =
      client.send({.method = "GET", .path = "/api/backup/schedule", .bearer_token = "secret"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(same));
  auto followed = standin.requests_to("/api/backup/list");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].header("Authorization"), "Bearer secret");
}

TEST(ServerConfig, OverridesArePlainHttpOnlyOnLoopback) {
  struct Case {
    std::string_view url;
    bool accepted;
    bool plain_http;
  };
  const Case cases[] = {
      {"https://api.example.com", true, false},
      {"https://api.example.com:8443", true, false},
      {"http://127.0.0.1:8080", true, true},
      {"http://localhost:1", true, true},
      {"http://[::1]:80", true, true},
      {"http://example.com", false, false},
      {"http://127.0.0.1.evil.com", false, false},
      {"https://a.com/", false, false},
      {"https://a.com/path", false, false},
      {"ftp://127.0.0.1", false, false},
      {"https://", false, false},
      {"https://a\r\n.com", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::set_server_base_url_for_testing(c.url), c.accepted) << c.url;
    if (c.accepted) {
      EXPECT_EQ(server::server_base_url(), c.url);
      EXPECT_EQ(server::plain_http_allowed(), c.plain_http) << c.url;
    }
    // Resetting after each row keeps an accepted URL from carrying over into the next one, and
    // leaves the default in place for the checks after the loop.
    ASSERT_TRUE(server::set_server_base_url_for_testing(""));
  }
  EXPECT_EQ(server::server_base_url().rfind("https://", 0), 0u);
  EXPECT_FALSE(server::plain_http_allowed());
  // The same two texts appear in the request bodies above, as the login's device name and the
  // telemetry platform.
  EXPECT_EQ(server::device_name(), "Sealbook (linux)");
  EXPECT_EQ(server::platform_with_arch(), "linux-x86_64");
}

TEST(ServerConfig, AFailedTlsHandshakeIsAConnectFailure) {
  // This test runs without the fixture, so it clears the proxy settings itself and resets the base
  // URL at the end.
  clear_proxy_environment();
  // An https URL never falls back to plain HTTP: the handshake with a plain server fails.
  RawSocketServer raw(RawSocketServer::close_at_once());
  ASSERT_TRUE(
      server::set_server_base_url_for_testing("https://127.0.0.1:" + std::to_string(raw.port())));
  HttpClient client;
  auto outcome = client.send({.method = "GET", .path = "/api/auth/me"});
  ASSERT_TRUE(std::holds_alternative<SendFailure>(outcome));
  // The TCP connection is accepted, but until the handshake is done the client counts itself as
  // not connected. Over plain HTTP the same server script gives Send.
  EXPECT_EQ(std::get<SendFailure>(outcome).kind, SendFailureKind::Connect);
  ASSERT_TRUE(server::set_server_base_url_for_testing(""));
}

}  // namespace
}  // namespace sealbook::testing
