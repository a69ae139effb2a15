/*
 * Builds the names sent for this build and keeps the process's server address and time-outs. The
 * override, its plain-HTTP flag and the time-outs share one mutex, and readers get copies made
 * under it. Two separate calls can still fall on either side of a change.
 */
#include "server/server_config.h"

#include <mutex>
#include <optional>

#include "config/build_settings.h"

namespace sealbook::server {

namespace {

// Only under config_mutex.
std::mutex config_mutex;
std::optional<std::string> base_url_override;
bool override_is_plain_http = false;
HttpTimeouts timeouts;

// A slash, '?' or '@' is outside the accepted set, so no path, query or user name can follow the
// scheme.
bool is_host_port(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

bool is_loopback_host_port(std::string_view s) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (s == host) return true;
    // The colon must come right after the host, so "localhost.example" fails, and at least one
    // character must follow it: "localhost:" fails, "localhost:8080" leaves "8080" to check.
    if (s.size() > host.size() + 1 && s.substr(0, host.size()) == host && s[host.size()] == ':') {
      std::string_view port = s.substr(host.size() + 1);
      bool digits = port.size() <= 5;
      for (char c : port) digits = digits && c >= '0' && c <= '9';
      if (digits) return true;
    }
  }
  return false;
}

}  // namespace

std::string device_name() {
  return "Sealbook (" + std::string(kPlatformOs) + ")";
}

std::string platform_with_arch() {
  return std::string(kPlatformOs) + "-" + std::string(kPlatformArch);
}

std::string server_base_url() {
  std::lock_guard lock(config_mutex);
  if (base_url_override) return *base_url_override;
  return build_settings::kServerBaseUrl;
}

bool set_server_base_url_for_testing(std::string_view url) {
  std::lock_guard lock(config_mutex);
  if (url.empty()) {
    base_url_override.reset();
    override_is_plain_http = false;
    return true;
  }
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  // The scheme is compared first because the second substr would throw if it started past the end
  // of a shorter text.
  if (url.substr(0, kHttps.size()) == kHttps && is_host_port(url.substr(kHttps.size()))) {
    base_url_override = std::string(url);
    // Flag and URL change together, so moving from a loopback override to HTTPS also ends plain
    // HTTP.
    override_is_plain_http = false;
    return true;
  }
  if (url.substr(0, kHttp.size()) == kHttp && is_loopback_host_port(url.substr(kHttp.size()))) {
    base_url_override = std::string(url);
    override_is_plain_http = true;
    return true;
  }
  return false;
}

bool plain_http_allowed() {
  std::lock_guard lock(config_mutex);
  return base_url_override.has_value() && override_is_plain_http;
}

HttpTimeouts http_timeouts() {
  std::lock_guard lock(config_mutex);
  return timeouts;
}

void set_http_timeouts_for_testing(HttpTimeouts t) {
  std::lock_guard lock(config_mutex);
  timeouts = t;
}

}  // namespace sealbook::server
