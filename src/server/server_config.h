// Where the vendor server is and how this build names itself to it. The base URL is fixed per
// build (CMake's SEALBOOK_SERVER_BASE_URL, which the updater shares); tests and sealbook-invoke
// may point the process at a stand-in on loopback. Any thread may read these; overrides are for
// start-up and tests only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sealbook::server {

inline constexpr std::string_view kAppVersion = SEALBOOK_VERSION;

// The operating system and processor this build is for: one constant each, sent by the login,
// the telemetry ping and the backup upload.
#if defined(_WIN32)
inline constexpr std::string_view kPlatformOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformOs = "macos";
#else
inline constexpr std::string_view kPlatformOs = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatformArch = "aarch64";
#else
inline constexpr std::string_view kPlatformArch = "unknown";
#endif

// "Sealbook (linux)": the login's device name.
std::string device_name();
// "linux-x86_64": the telemetry ping's platform.
std::string platform_with_arch();

// The server base URL in use: the override when one is set, else the build's.
std::string server_base_url();

// Points this process at another server. Accepts an https:// URL of any host, or an http:// URL
// whose host is 127.0.0.1, [::1] or localhost (a stand-in; plain HTTP never leaves the machine).
// Scheme and host[:port] only, no trailing slash. The empty text restores the build's URL.
// False (and nothing changed) for anything else.
bool set_server_base_url_for_testing(std::string_view url);

// True while the base URL is a plain-HTTP loopback override: only then may the client speak
// HTTP (and follow redirects over it).
bool plain_http_allowed();

// A request gives up when it cannot connect within `connect`, or when, while bytes should move
// (the request going out, the answer coming in), it moves fewer than `low_speed_bytes` a second
// over `stall`, sent and received together: a trickling server is cut off, a large backup at an
// ordinary pace is not. Between the whole request sent and the answer's first line the server
// is working, not stalling: it gets `answer_wait`, so a large push it takes a minute to store
// is not reported failed (and sent again) while a server that never answers is still cut off.
// Informational (1xx) heads are part of that wait: they never give it a new start.
struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  long low_speed_bytes = 1024;
  std::chrono::milliseconds answer_wait{std::chrono::minutes(5)};
};
HttpTimeouts http_timeouts();
void set_http_timeouts_for_testing(HttpTimeouts timeouts);

}  // namespace sealbook::server
