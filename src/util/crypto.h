// Cryptographic helpers on OpenSSL: random bytes from the system source, UUID v4, SHA-256
// and base64. Thread-safe; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::crypto {

// Fills `out` from the operating system's random source. False when none is available.
bool random_bytes(uint8_t* out, size_t len);

// A random (version 4, RFC 4122 variant) UUID in lower-case hyphenated form.
// Empty only when the random source fails.
std::string uuid_v4();

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);
std::vector<uint8_t> sha256(std::string_view data);

std::string base64_encode(std::string_view data);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_lower(const uint8_t* data, size_t len);

}  // namespace sealbook::crypto
