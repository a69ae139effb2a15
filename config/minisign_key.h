// Reading the updater's public key: the base64 text of a minisign public-key file (an
// "untrusted comment:" line, then the key line). A text that does not parse gives no key, and
// with no key nothing verifies: the updater must refuse every package. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "util/crypto.h"

namespace sealbook::config {

using MinisignPublicKey = crypto::MinisignKey;

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file_text);

}  // namespace sealbook::config
