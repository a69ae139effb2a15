/*
 * Decodes base64 twice: the outer layer gives the key file's text, and its second line gives the
 * 42 bytes that are split into key id and key. Each failed check returns nullopt, so no partly
 * filled key gets out.
 */
#include "config/minisign_key.h"

#include <algorithm>
#include <string>

#include "util/crypto.h"

namespace sealbook::config {

namespace {

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file_text) {
  auto file = crypto::base64_decode(base64_file_text);
  if (!file) return std::nullopt;
  std::string_view text = *file;
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view comment = strip_cr(text.substr(0, nl));
  if (comment.rfind("untrusted comment: ", 0) != 0) return std::nullopt;
  std::string_view rest = text.substr(nl + 1);
  // The final newline is optional: with end at npos, substr() takes all that is left. After the
  // key line only line-end characters are accepted.
  size_t end = rest.find('\n');
  std::string_view key_line = strip_cr(rest.substr(0, end));
  if (end != std::string_view::npos) {
    std::string_view tail = rest.substr(end + 1);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c == '\n' || c == '\r'; }))
      return std::nullopt;
  }
  auto key = crypto::base64_decode(key_line);
  // "Ed", an 8-byte key id, the 32-byte Ed25519 key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return std::nullopt;
  MinisignPublicKey out;
  // The size check above keeps both copies in bounds: 2 + 8 + 32 = 42.
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.ed25519.begin());
  return out;
}

}  // namespace sealbook::config
