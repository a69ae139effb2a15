// Reading the updater's public key: the base64 text of a minisign public-key file (an
// "untrusted comment:" line, then the key line). A text that does not parse gives no key, and
// with no key nothing verifies: the updater must refuse every package. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sealbook::config {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> ed25519;
};

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file_text);

}  // namespace sealbook::config
