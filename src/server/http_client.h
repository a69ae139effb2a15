// HttpClient: one command's connection to the vendor server, on libcurl. Each command makes its
// own client and uses it for its requests, including the one repeat after a token refresh.
// HTTP/1.1; TLS verified against the system's CA store and the host name; redirects followed
// (at most 10, HTTPS only, no Authorization carried to another host); time-outs from
// server_config.h; proxies from the environment. A client is used by one thread at a time.
//
// A request carries exactly: Host, Accept: */*, Content-Type: application/json and
// Content-Length when it has a JSON body, Authorization when it has a bearer token. No user
// agent, no Expect, no compression asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sealbook::server {

// One part of a multipart/form-data body; a file part has a file name and a content type.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct MultipartForm {
  std::string boundary;
  std::string body;
};

// The RFC 7578 body of `parts` in order, under a fresh boundary: four random 64-bit numbers
// as 16 lower-case hex digits each, joined by hyphens. Nullopt when a name, file name or
// content type holds a quote or a line break (they would end their header), or no randomness.
std::optional<MultipartForm> multipart_form(const std::vector<FormPart>& parts);

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string path;            // appended to the server base URL as it is, e.g. "/api/auth/me"
  // Appended as ?name=value&... in application/x-www-form-urlencoded form.
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
  std::optional<std::string> json_body;     // sent with Content-Type: application/json
  // A multipart/form-data body made by multipart_form (instead of a JSON body).
  std::optional<MultipartForm> form;
  // An answer body longer than this breaks off (body_complete false).
  size_t max_body_bytes = size_t{1} << 30;
  // The whole exchange, redirects included, must end within this: before the answer's head
  // it fails as a Timeout, after it the body breaks off with `timed_out` set. None: only the
  // time-outs of http_timeouts() apply.
  std::optional<std::chrono::milliseconds> time_limit;
  // A redirect to another origin (scheme, host name or port) is refused as a Redirect failure
  // instead of followed; one to the same origin is still followed.
  bool same_origin_redirects_only = false;
};

// An answer whose head arrived. `body_complete` is false when the exchange broke off while the
// body was being read; `body` then holds what arrived.
struct HttpResponse {
  int status = 0;
  std::string body;
  bool body_complete = true;
  bool timed_out = false;  // the body broke off at the request's time_limit

  bool is_success() const { return status >= 200 && status <= 299; }
};

// No answer arrived. The kind decides network_error_message's text; the description is the
// one-line text that "Unable to connect to server: {}" and similar texts quote.
enum class SendFailureKind {
  Build,     // the request could not be made ("builder error")
  Connect,   // no connection: name, TCP or TLS failure
  // The connect time-out ran out, the transfer stayed too slow too long (head or body), or no
  // answer came within the answer wait.
  Timeout,
  Send,      // the exchange broke off before the answer's head
  Redirect,  // a redirect could not be followed
};

struct SendFailure {
  SendFailureKind kind;
  std::string description;
};

using SendOutcome = std::variant<HttpResponse, SendFailure>;

// Receives a streamed answer. on_head is called once, when the final head has arrived (status,
// Content-Length when given); on_data for each piece of the body. Either returns false to stop.
struct StreamSink {
  std::function<bool(int status, std::optional<uint64_t> content_length)> on_head;
  std::function<bool(const char* data, size_t size)> on_data;
  // Called now and then while the transfer runs (also while nothing arrives); may be empty.
  std::function<void()> on_tick;
};

// True for an http:// URL whose host is 127.0.0.1, [::1] or localhost.
bool is_loopback_http_url(std::string_view url);

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request to the current server base URL and waits for the whole answer.
  SendOutcome send(const HttpRequest& request);

  // GET of an absolute URL (https, or http on loopback while plain_http_allowed()), its body
  // handed to `sink` as it arrives instead of kept. Redirects are followed over HTTPS only.
  // The answer's `body` stays empty; `body_complete` is false when the transfer broke off or
  // the sink stopped it.
  SendOutcome stream_get(const std::string& url, StreamSink& sink);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The full URL of a request: base URL, path, then the encoded query.
std::string request_url(const HttpRequest& request);

// The user text of a send failure: "Unable to connect to server. Please check your internet
// connection.", "Connection timed out. Please try again.", "Failed to send request. Please check
// your internet connection." or "Network error: <description>".
std::string network_error_message(const SendFailure& failure);

// Request bodies: compact UTF-8 JSON. A nlohmann::json object keeps its keys in ascending byte
// order (the rule for bodies assembled member by member); an ordered_json keeps declaration
// order. Invalid UTF-8 goes out as U+FFFD rather than failing.
std::string json_body_text(const nlohmann::json& body);
std::string json_body_text(const nlohmann::ordered_json& body);

}  // namespace sealbook::server
