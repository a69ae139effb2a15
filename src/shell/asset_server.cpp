/*
 * Turns a request path into a table key and its bytes. resolve_asset drops a trailing slash,
 * decodes the rest, then tries up to four keys in turn; the first hit also decides the content
 * type. A path that matches nothing gets the start page as a found answer, so found is false only
 * when the table lacks that page too.
 */
#include "shell/asset_server.h"

#include <array>

#include "util/text.h"

namespace sealbook::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  return text::to_utf8_lossy(percent_decode_bytes(s));
}

std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at the
    // end or "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Kind {
    std::string_view suffix, type;
  };
  static constexpr std::array<Kind, 14> kKinds{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The match is case-sensitive, so "a.PNG" falls through to the octet-stream type.
  for (const auto& k : kKinds) {
    if (ends_with(key, k.suffix)) return std::string(k.type);
  }
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view origin) {
  return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
         "connect-src " +
         std::string(origin);
}

AssetResponse resolve_asset(const assets::AssetTable& table, std::string_view url_path) {
  std::string_view raw = url_path;
  // Cut before decoding, and once only: an encoded "%2F" at the end stays part of the path.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/docs/" has become "docs" here and is tried as "/docs", "/docs.html", "/docs/index.html",
  // "/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = assets::asset_get(table, key)) {
      return AssetResponse{true, key, content_type_for(key), std::move(*bytes)};
    }
  }
  return AssetResponse{false, "", "", "asset not found: " + path};
}

}  // namespace sealbook::shell
