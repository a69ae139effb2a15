// Cryptographic helpers on OpenSSL: random bytes from the system source, UUID v4, SHA-256,
// base64 and minisign signature checks. Thread-safe; nothing here keeps state.
#pragma once

#include <array>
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

// The UUID that `text` is, in lower-case hyphenated form: exactly 32 hexadecimal digits of
// either case in groups of 8-4-4-4-12 joined by hyphens, with nothing around them, and not
// the nil UUID (all zeros). Nullopt for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);
std::vector<uint8_t> sha256(std::string_view data);
// The same over everything an open descriptor reads from offset 0 (pread: the descriptor's
// own offset stays where it was). nullopt when a read fails.
std::optional<std::string> sha256_hex_of_descriptor(int fd);

std::string base64_encode(std::string_view data);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_lower(const uint8_t* data, size_t len);

// A minisign key: its 8-byte key id and the Ed25519 public key.
struct MinisignKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> ed25519;
};

// A minisign signature file (.minisig), read but not yet checked. "ED" signatures cover the
// BLAKE2b-512 hash of the file; legacy "Ed" ones the file itself. The global signature covers
// the file's signature followed by the trusted comment.
struct MinisignSignature {
  bool is_prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a .minisig file: "untrusted comment: ...", the signature line, "trusted comment:
// ...", the global signature line, with LF or CRLF endings. Nullopt for anything else.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text);

enum class MinisignCheck {
  Valid,
  OtherKey,           // made with another key id
  BadSignature,       // the file does not match its signature
  BadTrustedComment,  // the trusted comment (or the global signature) was changed
};

// Checks `message` (the whole signed file) against the signature and key.
MinisignCheck minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                              std::string_view message);

// The plain Ed25519 check and the BLAKE2b-512 digest that the check is made of.
bool ed25519_verify(const std::array<uint8_t, 32>& public_key, std::string_view message,
                    const std::array<uint8_t, 64>& signature);
std::optional<std::array<uint8_t, 64>> blake2b512(std::string_view data);

}  // namespace sealbook::crypto
