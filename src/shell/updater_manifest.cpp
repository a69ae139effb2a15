// The updater's readers: versions, the server's manifest, and the package's signature check.

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>

#include "server/http_client.h"
#include "shell/updater.h"

namespace sealbook::shell {

namespace {

AppError update_error(std::string text) {
  return AppError::io(IoError::with_message(std::move(text)));
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint64_t> numeric_part(std::string_view s) {
  // No leading zeros, as semver says.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  // Only digits get here, so what can still fail is a value past 64 bits: 18446744073709551615 is
  // read, while 18446744073709551616 gives an error code and is refused instead of wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Keeps empty parts so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// input gives one empty part. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                  : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// 2026-01-02T03:04:05Z, with optional fraction and a Z or ±hh:mm offset.
bool is_rfc3339(std::string_view s) {
  auto digits = [&](size_t at, size_t n) {
    return at + n <= s.size() && is_digits(s.substr(at, n));
  };
  // The length is tested before any index by position: 19 characters of date and time and at least
  // one of zone make 20, so s[4] to s[16] exist. `digits` checks its own bounds and may come
  // first.
  if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' ||
      !digits(8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2) ||
      s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2)) {
    return false;
  }
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_digits(zone.substr(1, 2)) &&
         zone[3] == ':' && is_digits(zone.substr(4, 2));
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
  // Build metadata is cut off first because it may hold hyphens: the one in "1.2.3+a-b" must not
  // start a pre-release. It is checked but not kept in Semver, so versions that differ only there
  // compare equal.
  std::string_view core = text.substr(0, text.find('+'));
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
  }
  std::string_view pre;
  // The first hyphen ends the numbers and later ones belong to the pre-release: "1.0.0-rc-1" gives
  // "rc-1". A bare "1.0.0-" has to be refused here, since an empty `pre` further down means a
  // release.
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  Semver v;
  auto major = numeric_part(numbers[0]), minor = numeric_part(numbers[1]),
       patch = numeric_part(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (!is_identifier(id)) return std::nullopt;
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const Semver& a, const Semver& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // parse_semver refuses leading zeros, so the longer number is the larger and identifiers of
      // any length compare without conversion or overflow: "9" and "10" are decided by their
      // sizes, "10" and "12" by their text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // The shared identifiers are all equal, so the longer list ranks higher: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

// The first field that fails ends the parse with an error, so a caller that gets a manifest may
// build on it: run_check parses the version again without testing the result, and run_download
// uses the url as it stands.
Result<UpdateManifest> parse_update_manifest(std::string_view body, bool allow_loopback_http) {
  if (body.size() > kMaxManifestBytes) return update_error("the update manifest is too large");
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, which is
  // tested next.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return update_error("the update manifest is not a JSON object");
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // False means present but of the wrong type. A missing field and a null both count as absent and
  // leave `out` unset.
  auto optional_text = [&](const char* key, std::optional<std::string>& out) -> bool {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  UpdateManifest m;
  auto version = text("version");
  if (!version || !parse_semver(*version))
    return update_error("the update manifest's version is not a semantic version");
  m.version = *version;
  if (!optional_text("notes", m.notes)) return update_error("the update manifest's notes are not text");
  if (!optional_text("pub_date", m.pub_date) || (m.pub_date && !is_rfc3339(*m.pub_date)))
    return update_error("the update manifest's pub_date is not an RFC 3339 time");
  auto url = text("url");
  if (!url) return update_error("the update manifest has no url");
  bool https = url->rfind("https://", 0) == 0 && url->size() > 8;
  bool loopback = allow_loopback_http && server::is_loopback_http_url(*url);
  if (!https && !loopback) return update_error("the update url must use https: " + *url);
  // Read as unsigned, so that bytes of 0x80 and above are not negative and do not fall under the
  // 0x20 test.
  for (unsigned char c : *url) {
    if (c <= 0x20 || c == 0x7f) return update_error("the update url holds blanks or controls");
  }
  m.url = *url;
  auto signature = text("signature");
  if (!signature || signature->empty()) return update_error("the update manifest has no signature");
  auto file = crypto::base64_decode(*signature);
  if (!file) return update_error("the update signature is not base64");
  auto parsed = crypto::parse_minisign_signature(*file);
  if (!parsed) return update_error("the update signature is not a minisign signature");
  m.signature = std::move(*parsed);
  return m;
}

// A valid signature alone does not tell which version the bytes are, so the trusted comment must
// name the offered one too. The comment is read only after minisign_verify has accepted it along
// with the package.
Result<void> verify_update_package(const crypto::MinisignKey& key,
                                   const crypto::MinisignSignature& signature,
                                   std::string_view version, std::string_view package) {
  switch (crypto::minisign_verify(key, signature, package)) {
    case crypto::MinisignCheck::Valid: break;
    case crypto::MinisignCheck::OtherKey:
      return update_error("the update was signed with another key");
    case crypto::MinisignCheck::BadSignature:
      return update_error("the update package does not match its signature");
    case crypto::MinisignCheck::BadTrustedComment:
      return update_error("the update signature's trusted comment was changed");
  }
  const std::string wanted = "version:" + std::string(version);
  std::string_view comment = signature.trusted_comment;
  size_t start = 0;
  // Looks for a whole word between blanks or tabs, so "version:1.2.3" is not found in
  // "version:1.2.30". The text must match exactly, build metadata included. At the last word `end`
  // is the comment's size, `start` moves one past it and the loop ends.
  while (start <= comment.size()) {
    size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    if (comment.substr(start, end - start) == wanted) return ok_result();
    start = end + 1;
  }
  return update_error("the update signature is for another version than " + std::string(version));
}

}  // namespace sealbook::shell
