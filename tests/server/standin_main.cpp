// sealbook-standin runs the stand-in vendor server (standin_server.h) as a process for tests
// outside C++: it listens on 127.0.0.1, prints {"url":"http://127.0.0.1:PORT"} as its first
// line and runs until SIGTERM or SIGINT, its parent's death, or --max-seconds (default 7200).
// Test-only; never installed.
//
// Control API (JSON bodies and answers; these requests are not in the request log):
//   POST   /__standin/accounts        {email, password, verified?=true, id?} -> the account
//   GET    /__standin/reset-token?email=E -> {token}, 404 when no reset was asked for
//   POST   /__standin/scripts         {method, path, status?=200, body?="" (text as is, other
//                                      JSON written out), content_type?, headers?, delay_ms?,
//                                      times?=1, always?=false} -> {scripted}
//   DELETE /__standin/scripts[?method=M&path=P] -> every route's scripts, or that route's
//   GET    /__standin/requests[?path=P] -> [{method, target, path, headers, body, parts}]
//   DELETE /__standin/requests         -> the log emptied
//   POST   /__standin/backup-pending   {email, pending: true|false|null} (null: the rule again)
//   GET    /__standin/backups?email=E  -> the stored backups, oldest first, with their content
//   GET    /__standin/sync-records?email=E -> [{sync_id, record_data, updated_at, deleted_at}]
//   POST   /__standin/expire-tokens    -> every access token expired
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/standin_server.h"

namespace {

using nlohmann::json;
using sealbook::testing::ControlReply;
using sealbook::testing::LoggedRequest;
using sealbook::testing::ScriptedAnswer;
using sealbook::testing::StandinServer;

constexpr std::string_view kPrefix = "/__standin/";

// Any bytes into JSON text: invalid UTF-8 becomes U+FFFD instead of an exception.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ControlReply reply(int status, const json& body) {
  return {status, dump(body)};
}
ControlReply refuse(int status, std::string_view why) {
  return reply(status, json{{"error", why}});
}

// Query parameters of the request target, percent-decoded ('+' is a space).
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  auto decode = [](std::string_view s) {
    std::string d;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        d += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        d += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        d += s[i];
      }
    }
    return d;
  };
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

json request_json(const LoggedRequest& r) {
  json headers = json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  json parts = json::array();
  for (const auto& p : r.parts) {
    parts.push_back({{"name", p.name},
                     {"filename", p.filename},
                     {"content_type", p.content_type},
                     {"content", p.content}});
  }
  return {{"method", r.method}, {"target", r.target}, {"path", r.path},
          {"headers", headers}, {"body", r.body},     {"parts", parts}};
}

class Control {
 public:
  explicit Control(StandinServer& server) : server_(server) {}

  ControlReply operator()(const LoggedRequest& req) {
    std::string route = req.path.substr(kPrefix.size());
    auto query = query_of(req.target);
    json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return refuse(400, "the body is not a JSON object");
    const std::string& m = req.method;
    if (m == "POST" && route == "accounts") return add_account(body);
    if (m == "GET" && route == "reset-token") return reset_token(query["email"]);
    if (m == "POST" && route == "scripts") return script(body);
    if (m == "DELETE" && route == "scripts") return clear_scripts(query, body);
    if (m == "GET" && route == "requests") return requests(query);
    if (m == "DELETE" && route == "requests") {
      server_.clear_log();
      return reply(200, json{{"cleared", true}});
    }
    if (m == "POST" && route == "backup-pending") return backup_pending(body);
    if (m == "GET" && route == "backups") return backups(query["email"]);
    if (m == "GET" && route == "sync-records") return sync_records(query["email"]);
    if (m == "POST" && route == "expire-tokens") {
      server_.expire_all_access_tokens();
      return reply(200, json{{"expired", true}});
    }
    return refuse(404, "no control route " + m + " " + req.path);
  }

 private:
  static std::optional<std::string> text(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  ControlReply add_account(const json& body) {
    auto email = text(body, "email");
    auto password = text(body, "password");
    if (!email || !password) return refuse(400, "accounts needs text email and password");
    bool verified = body.value("verified", true);
    int64_t id = body.contains("id") && body["id"].is_number_integer() ? body["id"].get<int64_t>()
                                                                      : next_id_++;
    server_.add_account({.id = id, .email = *email, .password = *password, .email_verified = verified});
    return reply(201, json{{"id", id}, {"email", *email}, {"email_verified", verified}});
  }

  ControlReply reset_token(const std::string& email) {
    auto token = server_.reset_token(email);
    if (!token) return refuse(404, "no reset token for " + email);
    return reply(200, json{{"token", *token}});
  }

  ControlReply script(const json& body) {
    auto method = text(body, "method");
    auto path = text(body, "path");
    if (!method || !path) return refuse(400, "scripts needs text method and path");
    ScriptedAnswer answer;
    try {
      answer.status = body.value("status", 200);
      if (auto it = body.find("body"); it != body.end())
        answer.body = it->is_string() ? it->get<std::string>() : dump(*it);
      answer.content_type = body.value("content_type", std::string("application/json"));
      if (auto it = body.find("headers"); it != body.end() && it->is_object()) {
        for (const auto& [name, value] : it->items())
          answer.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : dump(value));
      }
      answer.delay = std::chrono::milliseconds(std::clamp(body.value("delay_ms", 0), 0, 60000));
      int times = std::clamp(body.value("times", 1), 1, 1000);
      if (body.value("always", false)) {
        server_.script_always(*method, *path, answer);
      } else {
        for (int i = 0; i < times; ++i) server_.script(*method, *path, answer);
      }
    } catch (const json::exception& e) {
      return refuse(400, std::string("scripts: ") + e.what());
    }
    return reply(200, json{{"scripted", true}});
  }

  ControlReply clear_scripts(std::map<std::string, std::string>& query, const json& body) {
    std::string method = query.count("method") ? query["method"] : text(body, "method").value_or("");
    std::string path = query.count("path") ? query["path"] : text(body, "path").value_or("");
    if (method.empty() != path.empty()) return refuse(400, "give both method and path, or neither");
    if (method.empty()) {
      server_.clear_scripts();
    } else {
      server_.clear_scripts(method, path);
    }
    return reply(200, json{{"cleared", true}});
  }

  ControlReply requests(std::map<std::string, std::string>& query) {
    json out = json::array();
    auto log = query.count("path") ? server_.requests_to(query["path"]) : server_.requests();
    for (const auto& r : log) out.push_back(request_json(r));
    return reply(200, out);
  }

  ControlReply backup_pending(const json& body) {
    auto email = text(body, "email");
    auto it = body.find("pending");
    if (!email || it == body.end() || !(it->is_boolean() || it->is_null()))
      return refuse(400, "backup-pending needs text email and pending true, false or null");
    server_.force_backup_pending(*email, it->is_null() ? std::nullopt
                                                       : std::optional<bool>(it->get<bool>()));
    return reply(200, json{{"email", *email}, {"pending", *it}});
  }

  ControlReply backups(const std::string& email) {
    json out = json::array();
    for (const auto& b : server_.backups(email)) {
      out.push_back({{"id", b.id},
                     {"filename", b.filename},
                     {"file_size", b.content.size()},
                     {"record_count", b.record_count},
                     {"checksum", b.checksum},
                     {"backup_type", b.backup_type},
                     {"created_at", b.created_at},
                     {"content", b.content}});
    }
    return reply(200, out);
  }

  ControlReply sync_records(const std::string& email) {
    json out = json::array();
    for (const auto& r : server_.sync().records(email)) {
      out.push_back({{"sync_id", r.sync_id},
                     {"record_data", r.record_data},
                     {"updated_at", r.updated_at},
                     {"deleted_at", r.deleted_at ? json(*r.deleted_at) : json()}});
    }
    return reply(200, out);
  }

  StandinServer& server_;
  int64_t next_id_ = 1;  // the caller serialises control calls
};

int usage(std::string_view why) {
  std::cerr << "sealbook-standin: " << why << "\nusage: sealbook-standin [--max-seconds N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long max_seconds = 7200;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--max-seconds" && i + 1 < argc) {
      char* end = nullptr;
      max_seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || max_seconds <= 0) return usage("--max-seconds takes a positive count");
    } else {
      return usage("unexpected argument: " + std::string(arg));
    }
  }

  // Blocked before the server's threads start, so that only sigtimedwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test runner that dies takes its stand-in along

  // Longer than a browser's or node's idle limit for a kept-alive connection (4 s in node).
  StandinServer server({.keep_alive = std::chrono::seconds(120)});
  Control control(server);
  std::mutex control_mutex;
  server.set_control_handler(std::string(kPrefix), [&](const LoggedRequest& req) {
    std::lock_guard lock(control_mutex);
    return control(req);
  });
  std::cout << json{{"url", server.base_url()}}.dump() << std::endl;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  int got = -1;
  while (got < 0) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    timespec limit{static_cast<time_t>(left.count()), 0};
    got = sigtimedwait(&stop_signals, nullptr, &limit);
    if (got < 0 && errno != EINTR) break;
  }
  if (got < 0) std::cerr << "sealbook-standin: stopping after " << max_seconds << " s\n";
  // No orderly stop: it would wait for clients' idle kept-alive connections to time out.
  std::cout.flush();
  std::_Exit(0);
}
