#include "server/standin_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "util/crypto.h"
#include "util/time.h"

namespace sealbook::testing {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Fields that cpp-httplib adds to a request's headers itself.
bool is_connection_field(const std::string& lower_name) {
  // The comparison is exact, so the caller must lower-case the name first, as logged() does.
  return lower_name == "remote_addr" || lower_name == "remote_port" || lower_name == "local_addr" ||
         lower_name == "local_port";
}

// An answer whose body is JSON text already.
void answer_body(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void answer_json(httplib::Response& res, int status, const json& body) {
  answer_body(res, status, body.dump());
}

void answer_error(httplib::Response& res, int status, std::string_view text) {
  answer_json(res, status, json{{"error", text}});
}

std::optional<json> body_object(const httplib::Request& req) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so a malformed body ends
  // in the caller's 400 and not in a throw inside the handler.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing key and a value of another type give the same result: {"email": 5} counts as having no
// email.
std::optional<std::string> string_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The string members `keys` of the request's JSON object body, in that order; none when the body
// is no object or one of them is missing or no string (the account routes' 400).
std::optional<std::vector<std::string>> string_members(const httplib::Request& req,
                                                       std::initializer_list<const char*> keys) {
  auto body = body_object(req);
  if (!body) return std::nullopt;
  std::vector<std::string> values;
  for (const char* key : keys) {
    auto value = string_member(*body, key);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

void answer_invalid_body(httplib::Response& res) {
  answer_error(res, 400, "Invalid request body");
}

// The limit holds per account: the upload that makes 11 backups removes the oldest one.
constexpr size_t kKeptBackups = 10;

// How long a scheduled backup stays fresh; unknown frequencies count as weekly.
std::chrono::hours backup_period(std::string_view frequency) {
  // Periods are fixed lengths, not calendar steps: "monthly" is 24 * 30 = 720 hours in whichever
  // month it starts.
  if (frequency == "daily") return std::chrono::hours(24);
  if (frequency == "monthly") return std::chrono::hours(24 * 30);
  return std::chrono::hours(24 * 7);
}

// Floors to whole seconds before formatting, so fractions of a second never reach the text.
std::string rfc3339(time_util::TimePoint t) {
  return time_util::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
}

// The backup's own count, as the real server reads it from the uploaded document.
int64_t total_records_of(const std::string& content) {
  // A discarded parse result is not an object either, so this one test covers both broken JSON and
  // documents such as an array. An upload with such content is still stored, with a count of 0.
  json doc = json::parse(content, nullptr, false);
  if (!doc.is_object()) return 0;
  auto meta = doc.find("metadata");
  if (meta == doc.end() || !meta->is_object()) return 0;
  auto total = meta->find("total_records");
  // Only integer numbers count; 12 is taken, while 12.0 or "12" gives 0.
  return total != meta->end() && total->is_number_integer() ? total->get<int64_t>() : 0;
}

// Reads a whole string as a decimal id with an optional minus sign: "17" gives 17, while "", "-",
// "17x" and "a/17" give none.
std::optional<int64_t> backup_id_in(std::string_view text) {
  // The length limit keeps std::stoll from throwing: 18 digits always fit in 64 bits, whose
  // maximum has 19.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::stoll(std::string(text));
}

// Describes a backup without its content; file_size is the content's length in bytes, worked out
// on the spot and not stored.
json backup_info_json(const StoredBackup& b) {
  return json{{"id", b.id},
              {"filename", b.filename},
              {"file_size", static_cast<int64_t>(b.content.size())},
              {"record_count", b.record_count},
              {"checksum", b.checksum},
              {"backup_type", b.backup_type},
              {"created_at", b.created_at}};
}

}  // namespace

// Stored names are lower case already (see logged()), so lowering the wanted name is enough for a
// case-insensitive lookup. If a header was sent several times, the first entry is returned.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

// Names come out lower case and sorted, and a header sent twice appears twice.
std::vector<std::string> LoggedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

// Holds the server and its whole state. Methods ending in _locked expect the caller to hold
// `mutex`; since std::mutex is not recursive, they must not lock it again.
struct StandinServer::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  // Below, only under mutex.
  mutable std::mutex mutex;
  std::map<std::string, Account> accounts;  // by e-mail
  // An expired token stays in the map and is refused by comparing `expires` at the time of use.
  // The steady clock keeps lifetimes independent of changes to the system time.
  struct AccessToken {
    std::string email;
    Clock::time_point expires;
  };
  std::map<std::string, AccessToken> access_tokens;
  std::map<std::string, std::string> refresh_tokens;  // token -> e-mail; used ones are erased
  std::map<std::string, std::string> reset_tokens;    // token -> e-mail
  std::chrono::seconds access_lifetime{3600};
  // Answers to be used once each, first in, first out; they take precedence over a standing answer
  // for the same key.
  std::map<std::string, std::deque<ScriptedAnswer>> scripts;  // "METHOD path"
  std::map<std::string, ScriptedAnswer> standing_scripts;
  std::vector<LoggedRequest> log;
  struct BackupAccount {
    std::vector<StoredBackup> backups;  // oldest first
    // Entry i belongs to backups[i], so an insertion or removal in one vector must be repeated at
    // the same index in the other.
    std::vector<time_util::TimePoint> created;  // beside backups, for the schedule rule
    bool schedule_enabled = false;
    std::string frequency = "weekly";
    // Empty means that the schedule decides; a value overrides the schedule in either direction.
    std::optional<bool> forced_pending;  // until the next upload
  };
  std::map<std::string, BackupAccount> backup_accounts;  // by e-mail
  int64_t last_backup_id = 0;  // ids rise across all accounts, as database ids do
  std::string control_prefix;  // fixed before the first request
  std::function<ControlReply(const LoggedRequest&)> control;
  SyncLedger sync;  // its own lock; called without `mutex` held

  // Adds a new pair beside the address's earlier tokens, which stay usable, so one account can
  // have several sessions. It does not check that the account exists.
  TokenPair issue_locked(const std::string& email) {
    TokenPair pair{"at-" + crypto::uuid_v4(), "rt-" + crypto::uuid_v4()};
    access_tokens[pair.access_token] = {email, Clock::now() + access_lifetime};
    refresh_tokens[pair.refresh_token] = email;
    return pair;
  }

  // Leaves the password out, as this object is sent to the client.
  json user_json_locked(const Account& a) const {
    return json{{"id", a.id}, {"email", a.email}, {"email_verified", a.email_verified}};
  }

  // The account behind a valid Bearer token, if any.
  std::optional<Account> bearer_account_locked(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // A missing header reads as an empty string and fails here too. Past this check the text has
    // at least the prefix's length, so the substr below cannot throw.
    if (auth.substr(0, kBearer.size()) != kBearer) return std::nullopt;
    auto it = access_tokens.find(auth.substr(kBearer.size()));
    // A token whose expiry equals the current time is already expired; is_access_token_valid draws
    // the line at the same point.
    if (it == access_tokens.end() || it->second.expires <= Clock::now()) return std::nullopt;
    auto account = accounts.find(it->second.email);
    if (account == accounts.end()) return std::nullopt;
    // Returns a copy, so the caller may go on using the account after releasing the mutex.
    return account->second;
  }

  // The same, answering 401 when there is none.
  std::optional<Account> signed_in_account_locked(const httplib::Request& req,
                                                  httplib::Response& res) const {
    auto account = bearer_account_locked(req);
    if (!account) answer_error(res, 401, "Unauthorized");
    return account;
  }

  // Touches no shared state, so it needs no lock. `target` keeps the query string while `path` has
  // none, which is why scripts and log queries by path match whatever the query is.
  static LoggedRequest logged(const httplib::Request& req) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    for (const auto& [name, value] : req.headers) {
      std::string key = lower(name);
      if (!is_connection_field(key)) entry.headers.emplace_back(key, value);
    }
    // Sorting makes the header order predictable for comparisons; the stable sort keeps repeated
    // headers of one name in their existing order.
    std::stable_sort(entry.headers.begin(), entry.headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entry.body = req.body;
    for (const auto& [name, file] : req.files) {
      entry.parts.push_back({file.name, file.filename, file.content_type, file.content});
    }
    return entry;
  }

  void record(const httplib::Request& req) {
    // The entry, which may copy a large upload, is built before the lock is taken, so other
    // requests wait only for the push.
    LoggedRequest entry = logged(req);
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }

  // Uses up the front of the queue for this key, or else returns a copy of the standing answer,
  // which stays in place. With a queued 503 and a standing 200, the first request gets 503 and
  // later ones 200.
  std::optional<ScriptedAnswer> take_script(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = scripts.find(key);
    // A used-up queue remains in the map as an empty deque, so finding the key is not enough;
    // front() on an empty deque is undefined.
    if (it != scripts.end() && !it->second.empty()) {
      ScriptedAnswer answer = std::move(it->second.front());
      it->second.pop_front();
      return answer;
    }
    auto standing = standing_scripts.find(key);
    if (standing != standing_scripts.end()) return standing->second;
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // `control` and its prefix are read without the mutex, so they must not change while requests
    // are being served. Control requests return before record() and take_script(), and so neither
    // show up in the log nor use up a script.
    if (control && req.path.rfind(control_prefix, 0) == 0) {
      ControlReply reply = control(logged(req));
      return answer_body(res, reply.status, reply.body);
    }
    // Logging comes first, so scripted requests are counted as well and on_arrival can already
    // find its request in the log.
    record(req);
    if (auto scripted = take_script(req.method + " " + req.path)) {
      // No lock is held during the callback or the delay. The callback may therefore call the
      // server's public methods, and other requests are served while this one sleeps.
      if (scripted->on_arrival) scripted->on_arrival();
      if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
      res.status = scripted->status;
      for (const auto& [name, value] : scripted->headers) res.set_header(name, value);
      res.set_content(scripted->body, scripted->content_type);
      return;
    }
    route(req, res);
  }

  // Method and path must match exactly, apart from the sync and backup prefixes. Under those the
  // token is checked before the route, so an unknown path there gives 401 without a valid token
  // and 404 with one.
  void route(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    const std::string& m = req.method;
    if (m == "POST" && p == "/api/auth/login") return login(req, res);
    if (m == "POST" && p == "/api/auth/register") return register_account(req, res);
    if (m == "POST" && p == "/api/auth/forgot-password") return forgot_password(req, res);
    if (m == "POST" && p == "/api/auth/reset-password") return reset_password(req, res);
    if (m == "POST" && p == "/api/auth/logout") return logout(req, res);
    if (m == "POST" && p == "/api/auth/refresh") return refresh(req, res);
    if (m == "GET" && p == "/api/auth/me") return me(req, res);
    if (m == "POST" && p == "/api/telemetry/ping") return answer_json(res, 200, {{"status", "ok"}});
    if (p.rfind("/api/sync/", 0) == 0 || p.rfind("/api/backup/", 0) == 0)
      return authorised_stub(req, res);
    answer_error(res, 404, "Not found");
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    auto fields = string_members(req, {"email", "password"});
    if (!fields) return answer_invalid_body(res);
    const std::string& email = (*fields)[0];
    const std::string& password = (*fields)[1];
    std::lock_guard lock(mutex);
    auto it = accounts.find(email);
    // An unknown address and a wrong password share one answer, so the client cannot tell them
    // apart. email_verified is not looked at, so an unverified account can sign in.
    if (it == accounts.end() || it->second.password != password) {
      return answer_error(res, 401, "Invalid email or password");
    }
    TokenPair pair = issue_locked(email);
    answer_json(res, 200,
                {{"access_token", pair.access_token},
                 {"refresh_token", pair.refresh_token},
                 {"token_type", "Bearer"},
                 {"user", user_json_locked(it->second)}});
  }

  void register_account(const httplib::Request& req, httplib::Response& res) {
    auto fields = string_members(req, {"email", "password"});
    if (!fields) return answer_invalid_body(res);
    const std::string& email = (*fields)[0];
    const std::string& password = (*fields)[1];
    std::lock_guard lock(mutex);
    // A taken address leaves the existing account and its password as they were.
    if (accounts.count(email) > 0) return answer_error(res, 409, "Email already registered");
    // Accounts are never removed, so ids made here keep rising: 1000 with no accounts present,
    // 1002 with two. The client gets no tokens from registering and has to log in afterwards.
    int64_t id = static_cast<int64_t>(accounts.size()) + 1000;
    accounts[email] = Account{id, email, password, false};
    answer_json(res, 201, {{"message", "Registration successful. Please verify your email."}});
  }

  void forgot_password(const httplib::Request& req, httplib::Response& res) {
    auto fields = string_members(req, {"email"});
    if (!fields) return answer_invalid_body(res);
    const std::string& email = (*fields)[0];
    std::lock_guard lock(mutex);
    // The token is not part of the answer, which is the same for unknown addresses; a test fetches
    // it with reset_token().
    if (accounts.count(email) > 0) reset_tokens["reset-" + crypto::uuid_v4()] = email;
    answer_json(res, 200, {{"message", "If the account exists, a reset email has been sent"}});
  }

  void reset_password(const httplib::Request& req, httplib::Response& res) {
    auto fields = string_members(req, {"token", "password"});
    if (!fields) return answer_invalid_body(res);
    const std::string& token = (*fields)[0];
    const std::string& password = (*fields)[1];
    std::lock_guard lock(mutex);
    auto it = reset_tokens.find(token);
    if (it == reset_tokens.end()) return answer_error(res, 400, "Invalid or expired reset token");
    // Reset tokens are made only for existing accounts, so operator[] finds an entry here. The
    // erase must come after this line because it invalidates `it`; it also makes the token work
    // only once.
    accounts[it->second].password = password;
    reset_tokens.erase(it);
    answer_json(res, 200, {{"message", "Password has been reset"}});
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    auto fields = string_members(req, {"refresh_token"});
    if (!fields) return answer_invalid_body(res);
    std::lock_guard lock(mutex);
    // Erasing an unknown token does nothing and still gives 200, so logging out twice succeeds.
    // Access tokens are untouched and last until they expire.
    refresh_tokens.erase((*fields)[0]);
    answer_json(res, 200, {{"message", "Logged out"}});
  }

  void refresh(const httplib::Request& req, httplib::Response& res) {
    // device_id is required, so a request without it gets 400, but its value plays no part in the
    // result.
    auto fields = string_members(req, {"refresh_token", "device_id"});
    if (!fields) return answer_invalid_body(res);
    std::lock_guard lock(mutex);
    auto it = refresh_tokens.find((*fields)[0]);
    if (it == refresh_tokens.end()) return answer_error(res, 401, "Invalid refresh token");
    // The address is copied because the erase below destroys the string that it->second refers to.
    std::string email = it->second;
    refresh_tokens.erase(it);  // rotation: a refresh token works once
    TokenPair pair = issue_locked(email);
    answer_json(res, 200,
                {{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}});
  }

  void me(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    auto account = signed_in_account_locked(req, res);
    if (!account) return;
    answer_json(res, 200, {{"user", user_json_locked(*account)}});
  }

  // Sync and backup routes: authorised, with empty answers until their tests script more.
  void authorised_stub(const httplib::Request& req, httplib::Response& res) {
    // A unique_lock, and not a lock_guard, because the sync branch has to release it early.
    // `account` is a copy, so its email stays valid after the unlock. The backup branch keeps the
    // lock until its answer is built.
    std::unique_lock lock(mutex);
    auto account = signed_in_account_locked(req, res);
    if (!account) return;
    const std::string& p = req.path;
    if (p.rfind("/api/sync/", 0) == 0) {
      lock.unlock();
      return sync_route(account->email, req, res);
    }
    backup_route(account->email, req, res);
  }

  // Below, only under mutex.
  bool backup_pending_locked(const BackupAccount& a) const {
    // The order of the checks is the precedence: a forced value beats the schedule, a disabled
    // schedule is never pending, and an enabled one without backups is pending at once. With
    // "daily", a last backup 23 hours old is not pending, and one exactly 24 hours old is.
    if (a.forced_pending) return *a.forced_pending;
    if (!a.schedule_enabled) return false;
    if (a.created.empty()) return true;
    return a.created.back() + backup_period(a.frequency) <= time_util::now_utc();
  }

  json last_backup_at_locked(const BackupAccount& a) const {
    // Without backups this is JSON null, so the key is still present in the answer.
    return a.backups.empty() ? json() : json(a.backups.back().created_at);
  }

  json schedule_json_locked(const BackupAccount& a) const {
    // Stays null while the schedule is off. With no backup yet the next one is due now, which
    // agrees with backup_pending_locked; a forced pending value does not change this time.
    json next;
    if (a.schedule_enabled) {
      next = rfc3339(a.created.empty() ? time_util::now_utc()
                                       : a.created.back() + backup_period(a.frequency));
    }
    return json{{"enabled", a.schedule_enabled},
                {"frequency", a.frequency},
                {"last_backup_at", last_backup_at_locked(a)},
                {"next_backup_at", next},
                {"backup_pending", backup_pending_locked(a)}};
  }

  void backup_route(const std::string& email, const httplib::Request& req,
                    httplib::Response& res) {
    // Creates the account's backup state on first use, with the schedule off and weekly. The
    // reference points into shared state, so the mutex must stay held for the whole method.
    BackupAccount& a = backup_accounts[email];
    const std::string& p = req.path;
    const std::string& m = req.method;
    if (m == "POST" && p == "/api/backup/upload") return upload_backup_locked(a, req, res);
    if (m == "GET" && p == "/api/backup/list") {
      json list = json::array();
      // Backups are stored oldest first; walking backwards lists the newest first.
      for (auto it = a.backups.rbegin(); it != a.backups.rend(); ++it)
        list.push_back(backup_info_json(*it));
      return answer_json(res, 200, {{"backups", list}, {"total", a.backups.size()}});
    }
    if (m == "GET" && p == "/api/backup/status") {
      return answer_json(res, 200,
                         {{"backup_pending", backup_pending_locked(a)},
                          {"schedule_enabled", a.schedule_enabled},
                          {"last_backup_at", last_backup_at_locked(a)},
                          {"total_backups", a.backups.size()}});
    }
    if (m == "GET" && p == "/api/backup/schedule") {
      return answer_json(res, 200, schedule_json_locked(a));
    }
    if (m == "PUT" && p == "/api/backup/schedule") {
      auto body = body_object(req);
      if (!body) return answer_invalid_body(res);
      auto frequency = string_member(*body, "frequency");
      auto enabled = body->find("enabled");
      // Both members are required and checked before anything is assigned, so a refused request
      // leaves the old schedule whole.
      if (!frequency || enabled == body->end() || !enabled->is_boolean())
        return answer_invalid_body(res);
      if (*frequency != "daily" && *frequency != "weekly" && *frequency != "monthly")
        return answer_error(res, 400, "Invalid frequency");
      a.schedule_enabled = enabled->get<bool>();
      a.frequency = *frequency;
      return answer_json(res, 200, {{"success", true}, {"schedule", schedule_json_locked(a)}});
    }
    constexpr std::string_view kDownload = "/api/backup/download/";
    std::optional<int64_t> id;
    if (m == "GET" && p.rfind(kDownload, 0) == 0) {
      id = backup_id_in(std::string_view(p).substr(kDownload.size()));
    } else if (m == "DELETE") {
      // authorised_stub let only paths starting with "/api/backup/" through, so the substr stays
      // in range. "/api/backup/17" gives 17, while "/api/backup/download/17" leaves "download/17",
      // which is no id.
      id = backup_id_in(std::string_view(p).substr(std::string_view("/api/backup/").size()));
    }
    // Unmatched routes and unreadable ids both end here. A readable id that this account does not
    // own gets "Backup not found" below, even if it belongs to another account.
    if (!id) return answer_error(res, 404, "Not found");
    auto found = std::find_if(a.backups.begin(), a.backups.end(),
                              [&](const StoredBackup& b) { return b.id == *id; });
    if (found == a.backups.end()) return answer_error(res, 404, "Backup not found");
    if (m == "GET") return answer_body(res, 200, found->content);
    // The index is worked out from `found`, so this must come before the erase below invalidates
    // that iterator. After the newest backup is deleted, the schedule counts from the one before
    // it.
    a.created.erase(a.created.begin() + (found - a.backups.begin()));
    a.backups.erase(found);
    answer_json(res, 200, {{"success", true}, {"message", "Backup deleted"}});
  }

  void upload_backup_locked(BackupAccount& a, const httplib::Request& req,
                            httplib::Response& res) {
    if (!req.has_file("backup")) return answer_error(res, 400, "No backup file provided");
    const auto& file = req.get_file_value("backup");
    std::string type = req.has_file("backup_type") ? req.get_file_value("backup_type").content
                                                   : std::string("manual");
    // A single reading of the clock serves the filename, created_at and the schedule, so they
    // cannot disagree.
    const time_util::TimePoint now = time_util::now_utc();
    StoredBackup b;
    // The first id is 1, and ids of deleted backups are not given out again.
    b.id = ++last_backup_id;
    std::string stamp = time_util::format_sqlite_datetime(now);  // "YYYY-MM-DD HH:MM:SS"
    // Turns "2024-05-06 07:08:09" into "20240506 070809", and the replace below makes it
    // "20240506_070809". With id 3 the name becomes "backup_20240506_070809_3.json"; the id keeps
    // names distinct within one second.
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(),
                               [](char c) { return c == '-' || c == ':'; }),
                stamp.end());
    std::replace(stamp.begin(), stamp.end(), ' ', '_');
    b.filename = "backup_" + stamp + "_" + std::to_string(b.id) + ".json";
    b.content = file.content;
    b.record_count = total_records_of(file.content);
    b.checksum = crypto::sha256_hex(file.content);
    b.backup_type = type;
    b.created_at = rfc3339(now);
    a.backups.push_back(b);
    a.created.push_back(now);
    // A forced value lasts until one upload succeeds; an upload without a file returns earlier and
    // leaves it set.
    a.forced_pending.reset();
    int64_t deleted = 0;
    // Drops from the front, where the oldest are, in both vectors. Uploads add one backup at a
    // time, so at most one goes: from 11 to 10, with deleted_old_backups 1.
    while (a.backups.size() > kKeptBackups) {
      a.backups.erase(a.backups.begin());
      a.created.erase(a.created.begin());
      ++deleted;
    }
    answer_json(res, 200,
                {{"success", true}, {"backup", backup_info_json(b)}, {"deleted_old_backups", deleted}});
  }

  // Hands the request to the ledger under the account's address and passes on the status and JSON
  // text it returns. Query values go over as raw text, and an absent one is an empty string.
  void sync_route(const std::string& email, const httplib::Request& req, httplib::Response& res) {
    SyncReply reply;
    if (req.method == "GET" && req.path == "/api/sync/pull") {
      reply = sync.pull(email, req.get_param_value("cursor"), req.get_param_value("limit"));
    } else if (req.method == "POST" && req.path == "/api/sync/push") {
      reply = sync.push(email, req.body);
    } else if (req.method == "POST" && req.path == "/api/sync/full") {
      reply = sync.full(email, req.body);
    } else {
      reply = {404, json{{"error", "Not found"}}.dump()};
    }
    answer_body(res, reply.status, reply.body);
  }
};

// The handler and the thread both capture `this`, so the object must stay at its address while the
// server runs. The handlers are registered before listening starts, so no request can miss them.
StandinServer::StandinServer(StandinOptions options) : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  impl_->http.Get(".*", handler);
  impl_->http.Post(".*", handler);
  impl_->http.Put(".*", handler);
  impl_->http.Delete(".*", handler);
  // No route uses PATCH, but registering it means that such requests are logged and can be
  // scripted.
  impl_->http.Patch(".*", handler);
  // 256 << 20 is 268435456 bytes, or 256 MiB.
  impl_->http.set_payload_max_length(size_t{256} << 20);
  impl_->http.set_keep_alive_timeout(options.keep_alive.count());
  // The system picks a free port, so several servers can run side by side. The port is known
  // before the thread starts and does not change afterwards, which is why base_url() and port()
  // read it without a lock.
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  // listen_after_bind() blocks until stop(), hence the separate thread. The loop below waits until
  // the server runs, so a caller can send requests straight away and the destructor's stop() has a
  // running server to act on.
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandinServer::~StandinServer() {
  // stop() must come before join(), since it is what makes the listening thread return. Without
  // the join, destroying a running std::thread would end the process.
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StandinServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int StandinServer::port() const {
  return impl_->port;
}

// Replaces an account that has the same address. Tokens refer to accounts by address, so those
// issued earlier then lead to the new one.
void StandinServer::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  std::string email = account.email;
  impl_->accounts[email] = std::move(account);
}

// Returns a copy, so later requests do not change what the caller holds.
std::optional<Account> StandinServer::account(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->accounts.find(std::string(email));
  if (it == impl_->accounts.end()) return std::nullopt;
  return it->second;
}

// Gives a test a session without a login request. For an address without an account, routes that
// need a signed-in account still answer 401.
TokenPair StandinServer::issue_tokens(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  return impl_->issue_locked(std::string(email));
}

void StandinServer::expire_access_token(std::string_view access_token) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->access_tokens.find(std::string(access_token));
  // One second in the past counts as expired at once. An unknown token is ignored.
  if (it != impl_->access_tokens.end()) it->second.expires = Clock::now() - std::chrono::seconds(1);
}

// Refresh tokens are left alone, so a client that now gets 401 can still obtain a new pair.
void StandinServer::expire_all_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [token, entry] : impl_->access_tokens)
    entry.expires = Clock::now() - std::chrono::seconds(1);
}

// Checks the token alone; the routes also require that its account exists.
bool StandinServer::is_access_token_valid(std::string_view access_token) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->access_tokens.find(std::string(access_token));
  return it != impl_->access_tokens.end() && it->second.expires > Clock::now();
}

bool StandinServer::is_refresh_token_valid(std::string_view refresh_token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refresh_tokens.count(std::string(refresh_token)) > 0;
}

// Tokens are visited in the order of their text, not by age, so with several for one address the
// last in that order is returned.
std::optional<std::string> StandinServer::reset_token(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  std::optional<std::string> found;
  for (const auto& [token, owner] : impl_->reset_tokens) {
    if (owner == email) found = token;
  }
  return found;
}

// Queues behind earlier answers for the same method and path. The path must come without a query
// string, since handle() builds its key from req.path.
void StandinServer::script(std::string method, std::string path, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[method + " " + path].push_back(std::move(answer));
}

// A second call for the same method and path replaces the first. The answer is used whenever the
// queue for that key is empty.
void StandinServer::script_always(std::string method, std::string path, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing_scripts[method + " " + path] = std::move(answer);
}

void StandinServer::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
  impl_->standing_scripts.clear();
}

void StandinServer::clear_scripts(std::string_view method, std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  std::string key = std::string(method) + " " + std::string(path);
  impl_->scripts.erase(key);
  impl_->standing_scripts.erase(key);
}

// Oldest first, the reverse of the list route. Looking up with find() avoids creating state for an
// address that has none.
std::vector<StoredBackup> StandinServer::backups(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->backup_accounts.find(std::string(email));
  if (it == impl_->backup_accounts.end()) return {};
  return it->second.backups;
}

// Passing no value hands the decision back to the schedule. The address need not have any backup
// state yet; operator[] creates it.
void StandinServer::force_backup_pending(std::string_view email, std::optional<bool> pending) {
  std::lock_guard lock(impl_->mutex);
  impl_->backup_accounts[std::string(email)].forced_pending = pending;
}

// Must be called before requests arrive, because handle() reads both members without taking this
// lock.
void StandinServer::set_control_handler(std::string prefix,
                                        std::function<ControlReply(const LoggedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->control_prefix = std::move(prefix);
  impl_->control = std::move(handler);
}

// Takes no lock, as the ledger does its own locking. The reference is valid only as long as the
// server exists.
SyncLedger& StandinServer::sync() { return impl_->sync; }

// A snapshot in the order in which requests were recorded; control requests are not in it.
std::vector<LoggedRequest> StandinServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> StandinServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<LoggedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Both method and path must match exactly, and the query string plays no part.
size_t StandinServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(
      std::count_if(impl_->log.begin(), impl_->log.end(),
                    [&](const auto& r) { return r.method == method && r.path == path; }));
}

// Affects the log alone: scripts, accounts, tokens and backups remain, so a test can count afresh
// halfway through.
void StandinServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace sealbook::testing
