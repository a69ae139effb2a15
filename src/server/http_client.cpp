#include "server/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "server/server_config.h"
#include "util/crypto.h"
#include "util/text.h"

namespace sealbook::server {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// The time-outs of a transfer by its phase (see HttpTimeouts): the low-speed rule while the
// request goes out or an answer comes in, the answer wait in between. The answer wait runs from
// the request's sending to the first head that is not informational: 1xx heads, however they
// arrive, do not start it again.
struct Pace {
  using Clock = std::chrono::steady_clock;
  HttpTimeouts limits;
  uint64_t head_bytes = 0;  // header lines received, which curl's counters leave out
  bool head_begun = false;  // a head's first line arrived and its blank line not yet
  bool informational = false;  // the head begun is a 1xx
  uint64_t moved = 0;       // bytes sent and received so far, redirects included
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;
  Clock::time_point window_start;
  uint64_t window_base = 0;  // `moved` when the window began
  std::optional<Clock::time_point> waiting_since;
  bool timed_out = false;

  // A window of its own for each head, so the wait before it does not count as slow.
  void head_begins(int status) {
    if (head_begun) return;
    head_begun = true;
    informational = status >= 100 && status <= 199;
    if (!informational) {
      waiting_since.reset();
    } else if (!waiting_since) {
      waiting_since = Clock::now();
    }
    window_start = Clock::now();
    window_base = moved + head_bytes;
  }

  // Called by curl now and then, also while nothing moves; false ends the transfer.
  bool keep_going(CURL* curl, curl_off_t up_total, curl_off_t up_now, curl_off_t down_now) {
    const Clock::time_point now = Clock::now();
    // curl's counters start again for a redirect's request.
    moved += up_now >= last_up ? up_now - last_up : up_now;
    moved += down_now >= last_down ? down_now - last_down : down_now;
    last_up = up_now;
    last_down = down_now;
    const uint64_t total = moved + head_bytes;

    curl_off_t pretransfer = 0;
    const bool connecting =
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK ||
        pretransfer == 0;
    const bool request_sent = up_total <= 0 || up_now >= up_total;
    if (connecting) {
      // The connect time-out covers connecting.
      window_start = now;
      window_base = total;
      return true;
    }
    if (request_sent && (!head_begun || informational)) {
      // Waiting, the server is at work; an informational head is part of that wait.
      if (!waiting_since) waiting_since = now;
      if (now - *waiting_since >= limits.answer_wait) {
        timed_out = true;
        return false;
      }
      if (!head_begun) {
        window_start = now;
        window_base = total;
        return true;
      }
    } else {
      waiting_since.reset();
    }
    if (now - window_start < limits.stall) return true;
    const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start);
    const uint64_t floor =
        static_cast<uint64_t>(std::max(1L, limits.low_speed_bytes)) *
        static_cast<uint64_t>(window_ms.count()) / 1000;
    if (total - window_base < floor) {
      timed_out = true;
      return false;
    }
    window_start = now;
    window_base = total;
    return true;
  }
};

// What the header callback learnt about the answers of one send (redirects included).
struct Exchange {
  HttpResponse response;
  int head_status = 0;  // status of the head being read
  bool head_has_location = false;
  bool final_head_done = false;  // a head that curl does not follow further is complete
  bool body_too_large = false;
  size_t max_body_bytes = 0;
  StreamSink* sink = nullptr;  // a streamed answer: the body goes there, not into `response`
  bool head_sent = false;
  bool sink_stopped = false;
  CURL* curl = nullptr;
  // Set when only redirects to this origin may be followed (same_origin_redirects_only).
  std::optional<std::string> redirect_origin;
  bool redirect_refused = false;
  Pace pace;
};

struct FreeUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// "scheme://host:port" of `location` read against `base` as curl reads a Location (relative
// references resolved, blanks encoded), the host in lower case and the port always named;
// nullopt when it does not read as a URL.
std::optional<std::string> origin_of(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, FreeUrl> url(curl_url());
  if (!url) return std::nullopt;
  const unsigned int flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  for (auto [part, suffix] : {std::pair{CURLUPART_SCHEME, "://"}, std::pair{CURLUPART_HOST, ":"},
                              std::pair{CURLUPART_PORT, ""}}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    std::string piece(text);
    curl_free(text);
    std::transform(piece.begin(), piece.end(), piece.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    origin += piece + suffix;
  }
  return origin;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  ex->pace.head_bytes += len;
  if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 302 Found": a new head begins (a redirect's target, or after 1xx).
    ex->final_head_done = false;
    ex->head_has_location = false;
    ex->head_status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      int code = 0;
      for (size_t i = sp + 1; i < sp + 4 && code >= 0; ++i) {
        code = line[i] < '0' || line[i] > '9' ? -1 : code * 10 + (line[i] - '0');
      }
      ex->head_status = std::max(code, 0);
    }
    ex->pace.head_begins(ex->head_status);
  } else if (line == "\r\n" || line == "\n") {
    bool followed = ex->head_status >= 300 && ex->head_status <= 399 && ex->head_has_location;
    // After a 1xx or a redirect that curl follows, the server works on an answer to come.
    if (ex->head_status < 200 || followed) ex->pace.head_begun = false;
    if (ex->head_status >= 200 && !followed) {
      ex->final_head_done = true;
      if (ex->sink != nullptr && !ex->head_sent) {
        ex->head_sent = true;
        curl_off_t length = -1;
        std::optional<uint64_t> known;
        if (curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
          known = static_cast<uint64_t>(length);
        }
        if (ex->sink->on_head && !ex->sink->on_head(ex->head_status, known)) {
          ex->sink_stopped = true;
          return 0;
        }
      }
    }
  } else if (line.size() >= 9) {
    std::string name(line.substr(0, 9));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "location:") {
      ex->head_has_location = true;
      // Refused here, before curl follows it: the head is still being read. The value without
      // HTTP's blanks around it (space, tab) and the line ending curl leaves on it.
      std::string target(
          text::trim_end_bytes(text::trim_start_bytes(line.substr(9), " \t"), " \t\r\n"));
      bool is_redirect = ex->head_status >= 300 && ex->head_status <= 399;
      if (ex->redirect_origin && is_redirect && !target.empty() &&
          origin_of(*ex->redirect_origin, target) != ex->redirect_origin) {
        ex->redirect_refused = true;
        return 0;
      }
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * count;
  if (ex->sink != nullptr) {
    if (ex->sink->on_data && !ex->sink->on_data(data, len)) {
      ex->sink_stopped = true;
      return 0;
    }
    return len;
  }
  if (ex->response.body.size() + len > ex->max_body_bytes) {
    ex->body_too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  ex->response.body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t up_total,
                curl_off_t up_now) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->sink != nullptr && ex->sink->on_tick) ex->sink->on_tick();
  // curl reports once more when the answer is whole: nothing is left to be slow.
  curl_off_t length = -1;
  if (ex->final_head_done &&
      curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0 && down_now >= length) {
    return 0;
  }
  return ex->pace.keep_going(ex->curl, up_total, up_now, down_now) ? 0 : 1;
}

bool has_control_character(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void append_form_encoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

SendFailure failure(SendFailureKind kind, std::string_view what, const std::string& url) {
  return SendFailure{kind, std::string(what) + " for url (" + url + ")"};
}

SendFailure classify(CURLcode code, const std::string& url) {
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return failure(SendFailureKind::Redirect, "error following redirect", url);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY: return failure(SendFailureKind::Connect, "error sending request", url);
    case CURLE_OPERATION_TIMEDOUT:
      return failure(SendFailureKind::Timeout, "error sending request", url);
    default: return failure(SendFailureKind::Send, "error sending request", url);
  }
}

bool connected(CURL* curl) {
  char* ip = nullptr;
  return curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
         *ip != '\0';
}

// The options every transfer shares: HTTP/1.1, verified TLS, at most 10 redirects over
// `redirect_protocols`, no Authorization to another host, the time-outs, our callbacks. The
// low-speed rule and the answer wait are ours (on_progress): curl's own would count the time a
// server works on a request it has whole as a stall.
CURLcode set_transfer_options(CURL* curl, const std::string& url, const char* protocols,
                              const char* redirect_protocols, const HttpTimeouts& timeouts,
                              const CurlSlist& headers, Exchange& ex) {
  CURLcode code = CURLE_OK;
  auto set = [&code](CURLcode c) {
    if (code == CURLE_OK) code = c;
  };
  set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols));
  set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(timeouts.connect.count())));
  ex.curl = curl;
  ex.pace.limits = timeouts;
  set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex));
  set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex));
  return code;
}

SendFailure builder_failure() {
  return SendFailure{SendFailureKind::Build, "builder error"};
}

// Runs the transfer set up on `curl` and maps how it ended: the answer, an answer whose body
// broke off after its head, or the failure. `url` is the one set, already checked by the caller.
SendOutcome perform_transfer(CURL* curl, const std::string& url, Exchange& ex) {
  CURLcode code = curl_easy_perform(curl);
  // The slist and the body must outlive the transfer; drop the handle's pointers to them.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  if (ex.redirect_refused) return failure(SendFailureKind::Redirect, "error following redirect", url);
  // Too slow, or no answer in time: a time-out whether or not a head had arrived, so that an
  // answer that trickles reads as one, not as a broken body.
  if (code == CURLE_ABORTED_BY_CALLBACK && ex.pace.timed_out) {
    return failure(SendFailureKind::Timeout, "error sending request", url);
  }
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = static_cast<int>(status);
    return std::move(ex.response);
  }
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Our own URL is checked before it is set, so this is a Location that cannot be used.
      if (ex.head_status >= 300 && ex.head_status <= 399 && ex.head_has_location) {
        return failure(SendFailureKind::Redirect, "error following redirect", url);
      }
      if (connected(curl)) return classify(code, url);  // e.g. an HTTP/0.9 answer
      return builder_failure();
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY: return builder_failure();
    case CURLE_TOO_MANY_REDIRECTS: return classify(code, url);
    default: break;
  }
  if (ex.final_head_done) {
    // The head arrived; the body broke off (reset, truncated, time limit, too large or stopped).
    ex.response.status = ex.head_status;
    ex.response.body_complete = false;
    ex.response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    return std::move(ex.response);
  }
  return classify(code, url);
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

std::optional<MultipartForm> multipart_form(const std::vector<FormPart>& parts) {
  uint8_t random[32];
  if (!crypto::random_bytes(random, sizeof random)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  MultipartForm form;
  for (size_t i = 0; i < sizeof random; ++i) {
    if (i > 0 && i % 8 == 0) form.boundary += '-';
    form.boundary += kHex[random[i] >> 4];
    form.boundary += kHex[random[i] & 0xf];
  }
  auto unsafe = [](std::string_view v) {
    return v.find_first_of("\"\r\n") != std::string_view::npos;
  };
  for (const auto& part : parts) {
    if (unsafe(part.name) || (part.filename && unsafe(*part.filename)) ||
        (part.content_type && unsafe(*part.content_type))) {
      return std::nullopt;
    }
    form.body += "--" + form.boundary + "\r\n";
    form.body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) form.body += "; filename=\"" + *part.filename + "\"";
    form.body += "\r\n";
    if (part.content_type) form.body += "Content-Type: " + *part.content_type + "\r\n";
    form.body += "\r\n";
    form.body += part.content;
    form.body += "\r\n";
  }
  form.body += "--" + form.boundary + "--\r\n";
  return form;
}

std::string request_url(const HttpRequest& request) {
  std::string url = server_base_url() + request.path;
  for (size_t i = 0; i < request.query.size(); ++i) {
    url += i == 0 ? '?' : '&';
    append_form_encoded(url, request.query[i].first);
    url += '=';
    append_form_encoded(url, request.query[i].second);
  }
  return url;
}

SendOutcome HttpClient::send(const HttpRequest& request) {
  const SendFailure builder_error = builder_failure();
  CURL* curl = handle_->curl;
  if (curl == nullptr) return builder_error;
  // A CR or LF would let the token end its header line and start another.
  if (request.bearer_token && has_control_character(*request.bearer_token)) return builder_error;
  if (has_control_character(request.path) || request.path.empty() || request.path[0] != '/') {
    return builder_error;
  }

  const std::string url = request_url(request);
  const bool http_ok = plain_http_allowed();
  const HttpTimeouts timeouts = http_timeouts();

  CurlSlist headers;
  bool built = headers.add("Accept: */*");
  if (request.json_body) built = built && headers.add("Content-Type: application/json");
  if (request.form) {
    built = built && !request.json_body &&
            headers.add("Content-Type: multipart/form-data; boundary=" + request.form->boundary);
  }
  const std::string* body = request.json_body ? &*request.json_body
                            : request.form    ? &request.form->body
                                              : nullptr;
  if (request.bearer_token)
    built = built && headers.add("Authorization: Bearer " + *request.bearer_token);
  // Empty values tell curl to send none of its own.
  built = built && headers.add("Expect:") && headers.add("User-Agent:");
  if (!built) return builder_error;

  Exchange ex;
  ex.max_body_bytes = request.max_body_bytes;
  if (request.same_origin_redirects_only) {
    ex.redirect_origin = origin_of(url, url);
    if (!ex.redirect_origin) return builder_error;
  }
  curl_easy_reset(curl);
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(set_transfer_options(curl, url, http_ok ? "http,https" : "https",
                           http_ok ? "http,https" : "https", timeouts, headers, ex));
  if (request.time_limit) {
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         std::max(1L, static_cast<long>(request.time_limit->count()))));
  }

  const std::string& method = request.method;
  if (method == "GET" && body == nullptr) {
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else if (method == "POST" || method == "PUT" || method == "DELETE" || method == "GET") {
    if (body != nullptr) {
      // POST without a custom method, so that 301/302/303 turn it into a GET as browsers do.
      set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
      set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(body->size())));
      set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data()));
    } else if (method == "POST") {
      set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
      set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
      set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ""));
    } else {
      set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    }
    if (method != "POST") set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else {
    return builder_error;
  }
  if (!ok) return builder_error;

  return perform_transfer(curl, url, ex);
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (url.substr(0, kHttp.size()) != kHttp) return false;
  std::string_view rest = url.substr(kHttp.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

SendOutcome HttpClient::stream_get(const std::string& url, StreamSink& sink) {
  const SendFailure builder_error = builder_failure();
  CURL* curl = handle_->curl;
  if (curl == nullptr || has_control_character(url)) return builder_error;
  const bool http_ok = plain_http_allowed() && is_loopback_http_url(url);
  if (url.rfind("https://", 0) != 0 && !http_ok) return builder_error;
  const HttpTimeouts timeouts = http_timeouts();

  CurlSlist headers;
  if (!headers.add("Accept: */*") || !headers.add("Expect:") || !headers.add("User-Agent:"))
    return builder_error;
  Exchange ex;
  ex.sink = &sink;
  curl_easy_reset(curl);
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(set_transfer_options(curl, url, http_ok ? "http,https" : "https", "https", timeouts, headers,
                           ex));
  set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  if (!ok) return builder_error;

  return perform_transfer(curl, url, ex);
}

std::string network_error_message(const SendFailure& failure) {
  switch (failure.kind) {
    case SendFailureKind::Connect:
      return "Unable to connect to server. Please check your internet connection.";
    case SendFailureKind::Timeout: return "Connection timed out. Please try again.";
    case SendFailureKind::Send:
      return "Failed to send request. Please check your internet connection.";
    case SendFailureKind::Build:
    case SendFailureKind::Redirect: break;
  }
  return "Network error: " + failure.description;
}

std::string json_body_text(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_body_text(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace sealbook::server
