// Serving the embedded web files: a request path becomes a table key through the lookup order
// (the key itself, then ".html", then "/index.html", then the start page), with the content
// type of its kind. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace sealbook::shell {

struct AssetResponse {
  bool found = false;
  std::string key;           // the key that answered
  std::string content_type;  // when found
  std::string body;          // the plain bytes, or the error text
};

// url_path: the request's path, still percent-encoded, without query or fragment.
AssetResponse resolve_asset(const assets::AssetTable& table, std::string_view url_path);

// Percent-decodes; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode(std::string_view s);
// Percent-decodes to the bytes as they are, UTF-8 or not.
std::string percent_decode_bytes(std::string_view s);

std::string content_type_for(std::string_view key);

// The content security policy of every served file, for a page whose own origin is `origin`.
std::string content_security_policy(std::string_view origin);

}  // namespace sealbook::shell
