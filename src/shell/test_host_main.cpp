// sealbook-test-host: the program's context, grant, dispatcher and embedded files behind an
// HTTP server on 127.0.0.1, for browser tests. Test-only; never installed.
//
//   sealbook-test-host [--port N] [--dialogs answers.json] [--server URL]
//                      [--updater-pubkey BASE64] [--install-dir DIR] [--call-gap-limit-ms N]
//
// (1) Every request needs the per-run token printed on standard output: the header
//     X-Sealbook-Token, or the cookie that loading "/?token=<token>" sets.
// (2) Host must be 127.0.0.1:<port> (no DNS rebinding); an Origin, when sent, must be this
//     server's, and a command always needs one.
// (3) Commands are dispatched on the main thread, as in the window, and a page's calls in the
//     order the page made them (CallOrder); a call held for an earlier number that never comes
//     goes on after the gap limit (2 s; --call-gap-limit-ms). A refused call releases its
//     number. Events go out as Server-Sent Events on GET /__events, in emission order.
// (4) Bodies go out uncompressed: on loopback, compressing a large answer costs seconds and
//     saves nothing.
// (5) A command's body is read as it comes, as the window reads it, and a stop signal ends
//     the host without waiting for the rest of a body or for idle connections; the exit step
//     stops a restore under way.
// (6) Test-only routes: POST /__test/dialog-answers appends a JSON list to the scripted answers;
//     GET /__test/dialog-log lists the dialogs the page opened, in order; POST
//     /__test/unused-call releases the call number in its Sealbook-Call-Order header (a call
//     the browser answered itself, which the host never sees).
// --server points the server client at another base URL, under the same rule as sealbook-invoke.
// --updater-pubkey takes the base64 text of a minisign public-key file (as the build setting
// does); --install-dir is where an update is installed (without it, install fails).

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "server/server_config.h"
#include "shell/app_context.h"
#include "shell/asset_server.h"
#include "shell/backend.h"
#include "shell/process_end.h"
#include "shell/call_order.h"
#include "shell/scripted_dialogs.h"
#include "shell/shell_core.h"
#include "shell/updater.h"
#include "config/minisign_key.h"
#include "util/crypto.h"

namespace sealbook::shell {
namespace {

constexpr const char* kTokenHeader = "X-Sealbook-Token";
constexpr const char* kTokenCookie = "sealbook_token";

// One open event stream.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> chunks;  // under mutex
  bool closed = false;             // under mutex
};

class EventHub {
 public:
  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    if (closed_) s->closed = true;
    subs_.push_back(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    subs_.remove(s);
  }
  void broadcast(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    for (auto& s : subs_) {
      std::lock_guard sl(s->mutex);
      s->chunks.push_back(chunk);
      s->cv.notify_one();
    }
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& s : subs_) {
      std::lock_guard sl(s->mutex);
      s->closed = true;
      s->cv.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subs_;  // under mutex_
  bool closed_ = false;                          // under mutex_
};

// cpp-httplib's own pool has a fixed number of threads, one per connection for its whole life:
// open event streams and slow clients would take them all and leave commands unanswered. This
// queue starts a thread whenever no idle one can take the connection, and keeps idle threads for
// the next ones.
class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size()) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();  // no enqueue after stopping_, so threads_ stays put
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left to serve
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // under mutex_
  std::list<std::thread> threads_;          // under mutex_ until shutdown
  size_t idle_ = 0;                         // under mutex_
  bool stopping_ = false;                   // under mutex_
};

// cpp-httplib listens with a backlog of 5, fixed when the library was built: a burst of new
// connections overflows the accept queue, and the kernel drops or resets the ones beyond it.
// Listening again on the bound socket widens the queue (Linux keeps the socket, takes the new
// backlog).
class HostServer : public httplib::Server {
 public:
  bool widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

// cpp-httplib percent-decodes header values, and the shell decodes the `path` header once more,
// as it must for the window's raw headers. Encoding the decoded value back (only what the shell's
// decoding turns into something else) makes the two decodings one.
std::string encode_for_shell(const std::string& decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (unsigned char c : decoded) {
    if (c == '%' || c < 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Hands the body that cpp-httplib gives a piece at a time to the command body reader, which
// asks for it: write() returns once the reader has taken the piece, or has closed and takes
// nothing more. The reader waits for a piece or the end; the socket's read timeout ends it.
class BodyPipe {
 public:
  void write(const char* data, size_t size) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    data_ = data;
    left_ = size;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_ || left_ == 0; });
    data_ = nullptr;
    left_ = 0;
  }
  // No more pieces come.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // The reader takes no more.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  BodyReader reader() {
    return [this](char* buffer, size_t size) -> size_t {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return left_ > 0 || ended_; });
      const size_t n = std::min(size, left_);
      if (n == 0) return 0;
      std::memcpy(buffer, data_, n);
      data_ += n;
      left_ -= n;
      if (left_ == 0) changed_.notify_all();
      return n;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* data_ = nullptr;  // under mutex_: the piece being written, left_ bytes of it
  size_t left_ = 0;
  bool ended_ = false;
  bool closed_ = false;
};

// The largest body the page sends is a backup's text on its way to a restore: about 160 MB for
// 100,000 records, 800 MB for 500,000. A cap with room above that keeps a runaway body from
// taking the host's memory.
constexpr size_t kMaxBodyBytes = size_t{1536} << 20;

// How long the end of the host waits for the server's threads: a call in flight sees the stop
// within 200 ms and is refused.
constexpr auto kServerSettleLimit = std::chrono::milliseconds(500);

// How often an idle event stream writes a comment: a closed stream ends at its first failed
// write, and it holds a thread until then.
constexpr auto kKeepAliveInterval = std::chrono::seconds(2);

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string& cookies, const std::string& name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// cpp-httplib compresses a set_content body of a text, script or JSON type whenever the request
// offers br or gzip; a sized content provider it sends as it is.
void send_body(httplib::Response& res, std::string body, const std::string& content_type) {
  if (body.empty()) {
    res.set_content(std::string(), content_type);
    return;
  }
  auto held = std::make_shared<const std::string>(std::move(body));
  const size_t size = held->size();
  res.set_content_provider(size, content_type,
                           [held](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(held->data() + offset, length);
                           });
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  send_body(res, why, "text/plain; charset=utf-8");
}

constexpr const char* kUsage =
    "usage: sealbook-test-host [--port N] [--dialogs answers.json] [--server URL]\n"
    "                          [--updater-pubkey BASE64] [--install-dir DIR]\n"
    "                          [--call-gap-limit-ms N]\n";

struct Options {
  int port = 0;
  std::string dialogs_file;
  std::optional<std::string> server_url;
  std::optional<std::string> updater_pubkey;
  std::string install_dir;
  // How long a call waits for an earlier number of its page that has not come.
  std::chrono::milliseconds call_gap_limit{2000};
};

// A whole decimal number in [0, max], or nullopt.
std::optional<long long> whole_number(const char* text, long long max) {
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < 0 || n > max) return std::nullopt;
  return n;
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || p < 0 || p > 65535) return false;
      o.port = static_cast<int>(p);
    } else if (a == "--call-gap-limit-ms" && i + 1 < argc) {
      auto ms = whole_number(argv[++i], 24LL * 3600 * 1000);
      if (!ms) return false;
      o.call_gap_limit = std::chrono::milliseconds(*ms);
    } else if (a == "--dialogs" && i + 1 < argc) {
      o.dialogs_file = argv[++i];
    } else if (a == "--server" && i + 1 < argc) {
      o.server_url = argv[++i];
    } else if (a == "--updater-pubkey" && i + 1 < argc) {
      o.updater_pubkey = argv[++i];
    } else if (a == "--install-dir" && i + 1 < argc) {
      o.install_dir = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

int run_test_host(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.server_url && !server::set_server_base_url_for_testing(*options.server_url)) {
    std::fprintf(stderr,
                 "sealbook-test-host: --server takes https://host[:port], or http:// on "
                 "loopback: %s\n%s",
                 options.server_url->c_str(), kUsage);
    return 2;
  }
  // The stop signals, those the window ends on too, go to one thread that stops the server;
  // every other thread keeps them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::deque<Json> answers;
  if (!options.dialogs_file.empty()) {
    auto loaded = ScriptedDialogs::load(options.dialogs_file);
    if (!loaded.ok()) {
      std::fprintf(stderr, "%s\n", loaded.error().payload_text().c_str());
      return 2;
    }
    answers = std::move(*loaded);
  }

  AppContext context = make_app_context_on_thread();
  auto managed = make_managed_state();
  if (auto opened = open_record_store(); !opened.ok()) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", opened.error().debug().c_str());
    return 101;
  }

  uint8_t raw[32];
  if (!crypto::random_bytes(raw, sizeof raw)) {
    std::fputs("no random source for the test host's token\n", stderr);
    return 101;
  }
  const std::string token = crypto::hex_lower(raw, sizeof raw);

  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool woken = false;
  std::atomic<bool> stopping{false};
  auto queue = std::make_shared<MainQueue>([&]() {
    std::lock_guard lock(wake_mutex);
    woken = true;
    wake_cv.notify_one();
  });
  EventHub hub;
  ScriptedDialogs dialogs(std::move(answers));
  ShellPlatform platform;
  platform.main_queue = queue;
  platform.command_handler = dispatch_command;
  platform.dialogs = &dialogs;
  platform.deliver_event = [&hub](const std::string& event, const Json& payload) {
    Json detail = {{"event", event}, {"payload", payload}};
    hub.broadcast("data: " + detail.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n");
  };
  platform.updater = default_updater_settings();
  platform.updater.install_dir = options.install_dir;  // never the test host's own folder
  if (options.updater_pubkey) {
    platform.updater.key = config::parse_minisign_public_key(*options.updater_pubkey);
    if (!platform.updater.key) {
      std::fputs("--updater-pubkey: not the base64 text of a minisign public-key file\n", stderr);
      return 2;
    }
  }
  platform.restart = []() -> std::optional<std::string> {
    std::fputs("test host: restart requested\n", stderr);
    return std::nullopt;
  };
  ShellCore core(std::move(platform), *managed);

  HostServer server;
  server.new_task_queue = [] { return new GrowingTaskQueue(); };
  server.set_payload_max_length(kMaxBodyBytes);
  // An answer goes out as its head, then its body: with Nagle's algorithm on, the body waits for
  // the client's delayed acknowledgement of the head, some 30-40 ms on every call.
  server.set_tcp_nodelay(true);
  int port = options.port == 0
                 ? server.bind_to_any_port("127.0.0.1")
                 : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0 || !server.widen_backlog()) {
    std::fprintf(stderr, "error while running the application: cannot listen on 127.0.0.1:%d\n",
                 options.port);
    return 101;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;
  const std::string csp = content_security_policy(origin);

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host) {
      refuse(res, 403, "wrong host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) {
      refuse(res, 403, "wrong origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string given = req.get_header_value(kTokenHeader);
    if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    if (same_token(given, token)) return httplib::Server::HandlerResponse::Unhandled;
    if (req.method == "GET" && req.has_param("token")) {
      // A browser's first load: keep the token in a cookie and drop it from the address. It
      // replaces a cookie that an earlier host on this address left.
      if (!same_token(req.get_param_value("token"), token)) {
        refuse(res, 403, "wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 303;
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                       "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Location", req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    refuse(res, 403, "missing or wrong token");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Runs `work` on the main thread and waits for it; false when the host stops first.
  auto on_main_thread = [&](std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue->post([work = std::move(work), done]() {
      work();
      done->set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (stopping) return false;
    }
    return true;
  };

  server.Post("/__test/dialog-answers", [&](const httplib::Request& req, httplib::Response& res) {
    auto answers = ScriptedDialogs::parse(req.body);
    if (!answers.ok()) return refuse(res, 400, answers.error().payload_text());
    auto added = std::make_shared<std::deque<Json>>(std::move(*answers));
    if (!on_main_thread([&dialogs, added]() { dialogs.add_answers(std::move(*added)); }))
      return refuse(res, 503, "the test host is stopping");
    res.set_header("Cache-Control", "no-store");
    send_body(res, "null", "application/json");
  });

  server.Get("/__test/dialog-log", [&](const httplib::Request&, httplib::Response& res) {
    auto text = std::make_shared<std::string>();
    if (!on_main_thread([&dialogs, text]() {
          *text = dialogs.log().dump(-1, ' ', false, Json::error_handler_t::replace);
        }))
      return refuse(res, 503, "the test host is stopping");
    res.set_header("Cache-Control", "no-store");
    send_body(res, std::move(*text), "application/json");
  });

  CallOrder call_order(options.call_gap_limit);
  server.Post("/__test/unused-call", [&](const httplib::Request& req, httplib::Response& res) {
    call_order.release(req.get_header_value(kCallOrderHeader));
    res.set_header("Cache-Control", "no-store");
    send_body(res, "null", "application/json");
  });

  server.Post(R"(/__ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& content) {
    const std::string number = req.get_header_value(kCallOrderHeader);
    // A refused call runs nothing, so it holds none of the page's later calls.
    auto refuse_call = [&](int status, const std::string& why) {
      call_order.release(number);
      refuse(res, status, why);
    };
    IpcRequest ipc;
    ipc.name = req.matches[1];
    ipc.window_label = "main";
    ipc.context = config::CallContext::Local;
    // The whole value: get_header_value would stop at a decoded NUL.
    if (auto path = req.headers.find("path"); path != req.headers.end())
      ipc.headers["path"] = encode_for_shell(path->second);
    const bool has_origin = req.has_header("Origin");
    std::optional<Json> parsed;
    std::string refusal;
    bool whole = false;
    if (req.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) {
      std::string bytes;
      whole = content([&](const char* data, size_t size) {
        if (has_origin) bytes.append(data, size);
        return !stopping;
      });
      ipc.payload = RawBytes{std::move(bytes)};
    } else {
      // Read as it comes, as the window reads it: a large body (a backup to restore) is
      // never held whole beside its decoded text. The body is read to its end even when it
      // is refused, so that the connection can carry the next call.
      BodyPipe pipe;
      std::thread reader([&] {
        if (has_origin) parsed = read_command_body(pipe.reader(), &refusal);
        pipe.close();
      });
      whole = content([&](const char* data, size_t size) {
        pipe.write(data, size);
        return !stopping;  // a stop signal does not wait for the rest of a large body
      });
      pipe.end();
      reader.join();
    }
    if (!whole)
      return refuse_call(res.status >= 400 ? res.status : 400, "the command body was cut short");
    if (!has_origin) return refuse_call(403, "a command needs an Origin");
    if (!std::holds_alternative<RawBytes>(ipc.payload)) {
      if (!parsed) return refuse_call(400, refusal);
      ipc.payload = std::move(*parsed);
    }
    auto answer = std::make_shared<std::promise<IpcResponse>>();
    auto future = answer->get_future();
    call_order.hand_on(number, [&] {
      queue->post([&core, answer, ipc = std::move(ipc)]() mutable {
        core.invoke(std::move(ipc), [answer](IpcResponse r) { answer->set_value(std::move(r)); });
      });
    });
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (stopping) return refuse(res, 503, "the test host is stopping");
    }
    IpcResponse r = future.get();
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    send_body(res, std::move(r.body), r.content_type);
  });

  server.Get("/__events", [&](const httplib::Request&, httplib::Response& res) {
    auto sub = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::string chunk;
          {
            std::unique_lock lock(sub->mutex);
            sub->cv.wait_for(lock, kKeepAliveInterval,
                             [&] { return sub->closed || !sub->chunks.empty(); });
            if (sub->closed) return false;
            if (sub->chunks.empty()) {
              chunk = ": keep-alive\n\n";
            } else {
              while (!sub->chunks.empty()) {
                chunk += sub->chunks.front();
                sub->chunks.pop_front();
              }
            }
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [&hub, sub](bool) { hub.unsubscribe(sub); });
  });

  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    AssetResponse asset = resolve_asset(*context.assets, req.path);
    if (!asset.found) return refuse(res, 404, asset.body);
    res.set_header("Content-Security-Policy", csp);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    send_body(res, std::move(asset.body), asset.content_type);
  });

  std::promise<void> listener_done;
  auto listener_ended = listener_done.get_future();
  std::thread listener([&]() {
    server.listen_after_bind();
    listener_done.set_value();
  });
  std::thread signal_waiter([&]() {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stopping = true;
    hub.close_all();
    server.stop();
    std::lock_guard lock(wake_mutex);
    woken = true;
    wake_cv.notify_one();
  });

  Json ready = {{"url", origin}, {"token", token}};
  std::cout << ready.dump() << std::endl;

  while (!stopping) {
    {
      std::unique_lock lock(wake_mutex);
      wake_cv.wait(lock, [&] { return woken; });
      woken = false;
    }
    queue->run_pending();
  }
  queue->close();
  signal_waiter.join();  // the server is stopped
  // The server's end waits for every connection's thread, and an idle kept-alive connection
  // holds one for its whole timeout (5 s). The calls in flight have their refusal by then.
  if (listener_ended.wait_for(kServerSettleLimit) == std::future_status::ready)
    listener.join();
  else
    listener.detach();
  // As the window ends: a watch thread may still be inside an import.
  end_process(0);
}

}  // namespace
}  // namespace sealbook::shell

int main(int argc, char** argv) {
  return sealbook::shell::run_test_host(argc, argv);
}
