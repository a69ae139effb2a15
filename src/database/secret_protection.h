// Protection of secrets at rest (the two session tokens): AES-256-GCM under a per-user key.
// The key is derived from a 32-byte random file (mode 0600, $XDG_CONFIG_HOME/sealbook/, else
// ~/.config/sealbook/) together with /etc/machine-id, so a copied database file alone, or with
// the key file on another machine, does not give the tokens back.
// Stored form: "prot1:" + base64(nonce(12) | ciphertext | tag(16)). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace sealbook::secret_protection {

inline constexpr std::string_view kProtectedPrefix = "prot1:";

// Whether a stored value carries the protected form's mark.
bool is_protected(std::string_view stored);

// The protected form of `plain`, making the key file on first use. Io error when no key can be
// had (no configuration folder, the file cannot be made or read) or the cipher fails.
Result<std::string> protect(std::string_view plain);

// The plain value of a protected form; nullopt when it cannot be decrypted here (no key file,
// another machine, a damaged or tampered value). Never creates the key file.
std::optional<std::string> unprotect(std::string_view stored);

}  // namespace sealbook::secret_protection
