// StandinServer: a stand-in for the vendor server, for tests. It listens on 127.0.0.1 on a free
// port and answers every endpoint the client calls: accounts with passwords, access tokens that
// expire, refresh tokens that rotate (each works once), password-reset tokens. Every request is
// logged whole for the test to read, and a test may script the answers of a route.
// Thread-safe: the server answers on its own threads while the test reads the log.
//
//   StandinServer server;
//   server.add_account({.id = 42, .email = "a@b.c", .password = "pw"});
//   set_server_base_url_for_testing(server.base_url());
//   server.script("POST", "/api/auth/login", {.status = 500, .body = "<html>"});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/standin_sync.h"

namespace sealbook::testing {

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct LoggedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent: path and query
  std::string path;    // decoded path without the query
  // Header names lower-cased, sorted by name; the connection's own fields are not headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<MultipartPart> parts;  // a multipart/form-data body, split

  std::optional<std::string> header(std::string_view name) const;  // name in any case
  std::vector<std::string> header_names() const;                   // lower-case, sorted
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "/elsewhere"}
  std::chrono::milliseconds delay{0};                        // wait before answering
  std::function<void()> on_arrival;  // runs first: a client's change while the request is in flight
};

struct Account {
  int64_t id = 1;
  std::string email;
  std::string password;
  bool email_verified = true;
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

class StandinServer {
 public:
  StandinServer();  // listening when it returns
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const;

  // Accounts and tokens.
  void add_account(Account account);
  std::optional<Account> account(std::string_view email) const;
  TokenPair issue_tokens(std::string_view email);  // as a successful login would
  void expire_access_token(std::string_view access_token);
  void expire_all_access_tokens();
  bool is_access_token_valid(std::string_view access_token) const;
  bool is_refresh_token_valid(std::string_view refresh_token) const;
  // The reset token that the last forgot-password call for `email` made.
  std::optional<std::string> reset_token(std::string_view email) const;

  // Scripting: the next request to method+path (path without query) gets `answer` instead of
  // the route's own behaviour; several scripts for one route are used in order.
  void script(std::string method, std::string path, ScriptedAnswer answer);
  // Every request to method+path gets `answer` until clear_scripts().
  void script_always(std::string method, std::string path, ScriptedAnswer answer);
  void clear_scripts();

  // Each account's synchronised records (keyed by e-mail), served by /api/sync/*.
  SyncLedger& sync();

  // The log, oldest first.
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  size_t count(std::string_view method, std::string_view path) const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sealbook::testing
