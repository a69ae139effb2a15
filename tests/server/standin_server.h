// StandinServer: a stand-in for the vendor server, for tests. It listens on 127.0.0.1 on a free
// port and answers every endpoint the client calls: accounts with passwords, access tokens that
// expire, refresh tokens that rotate (each works once), password-reset tokens, each account's
// synchronised records and cloud backups (the newest 10 kept) with their schedule. Every request
// is logged whole for the test to read, and a test may script the answers of a route.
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

// One stored cloud backup. `content` is the uploaded backup part, byte for byte.
struct StoredBackup {
  int64_t id = 0;
  std::string filename;
  std::string content;
  int64_t record_count = 0;  // the content's metadata.total_records; 0 when it has none
  std::string checksum;      // SHA-256 of content, lower-case hex
  std::string backup_type;
  std::string created_at;    // RFC 3339
};

// A request to the control prefix (see set_control_handler) and its answer.
struct ControlReply {
  int status = 200;
  std::string body;  // JSON
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct StandinOptions {
  // How long an idle kept-alive connection stays open. A client that blocks for a while between
  // requests (a test spawning processes) needs this longer than its own idle limit, or it sends
  // on a connection the server has just closed.
  std::chrono::seconds keep_alive{5};
};

class StandinServer {
 public:
  explicit StandinServer(StandinOptions options = {});  // listening when it returns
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
  void clear_scripts(std::string_view method, std::string_view path);  // that route's only

  // Cloud backups of `email`'s account, oldest first.
  std::vector<StoredBackup> backups(std::string_view email) const;
  // The status and schedule answer backup_pending = `pending` until the account's next upload;
  // nullopt goes back to the rule (schedule on and no backup within its period).
  void force_backup_pending(std::string_view email, std::optional<bool> pending);

  // Requests whose path starts with `prefix` go to `handler` instead of the routes and are not
  // logged: a process's own control API. Set before the first request.
  void set_control_handler(std::string prefix,
                           std::function<ControlReply(const LoggedRequest&)> handler);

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
