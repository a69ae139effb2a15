/*
 * Wraps OpenSSL digests, random bytes and Ed25519, with hand-written hex, base64 and UUID text
 * handling around them. For a signed file, parsing comes first and turns the signature text into
 * fixed-size arrays; the check then compares key ids, verifies the message, and last verifies the
 * trusted comment. Failures come back as false, an empty string, nullopt or a check result, so
 * callers must test what they get.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace sealbook::crypto {

bool random_bytes(uint8_t* out, size_t len) {
  // A zero length succeeds without touching `out`.
  if (len == 0) return true;
  return RAND_bytes(out, static_cast<int>(len)) == 1;
}

std::string hex_lower(const uint8_t* data, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

std::string uuid_v4() {
  uint8_t b[16];
  if (!random_bytes(b, sizeof b)) return {};
  // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xAB
  // turns into 0x4B, and 0xFF into 0xBF. The other 122 bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = hex_lower(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  bool all_zero = true;
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    // Lowering the letter before the test leaves one spelling per UUID, so results can be compared
    // as plain text.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    all_zero = all_zero && c == '0';
  }
  if (all_zero) return std::nullopt;
  return out;
}

std::vector<uint8_t> sha256(std::string_view data) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string sha256_hex(std::string_view data) {
  auto d = sha256(data);
  return hex_lower(d.data(), d.size());
}

// Hashes in 64 KiB pieces, so memory use does not grow with the file. The context is freed on
// every return path.
std::optional<std::string> sha256_hex_of_descriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buffer(size_t{1} << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read is repeated at the same offset, as nothing was consumed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
    // Advancing by the bytes really read makes short reads harmless; only a read of 0 ends the
    // loop.
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return hex_lower(digest, length);
}

std::string base64_encode(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // The casts to uint8_t stop a negative char from spreading its sign bits over the other bytes.
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46 and reads "TWFu".
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == data.size()) {
    // One byte left over fills two digits, the second padded with zero bits: "M" gives 19 and 16,
    // so "TQ==".
    uint32_t v = uint8_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Unpadded text and line breaks inside the text are refused; empty text decodes to an empty
  // string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only as the third or fourth character of the last group. Elsewhere '='
      // falls through to the lookup, which rejects it.
      if (c == '=' && last && j >= 2) {
        ++pad;
        // Shifting for padding too keeps the digits in their places: "TQ==" ends as 0x4D0000, and
        // only the top byte, "M", is written.
        v <<= 6;
        continue;
      }
      int d = value(c);
      // The pad test refuses a digit after padding, as in "TQ=u".
      if (d < 0 || pad > 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace sealbook::crypto

namespace sealbook::crypto {

namespace {

// Takes one line off the front of `text` and drops its LF or CRLF. `found` tells whether a line
// feed ended it; without one, the rest of the text is returned and `text` becomes empty.
std::string_view next_line(std::string_view& text, bool& found) {
  size_t nl = text.find('\n');
  found = nl != std::string_view::npos;
  std::string_view line = text.substr(0, found ? nl : text.size());
  text.remove_prefix(found ? nl + 1 : text.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// REQUIRES: `from` holds at least offset + N bytes; nothing is checked here. The parser tests the
// decoded sizes before it calls this.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& out, const std::string& from, size_t offset) {
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(from[offset + i]);
}

}  // namespace

std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  bool found = false;
  std::string_view rest = file_text;
  std::string_view untrusted = next_line(rest, found);
  if (!found || untrusted.substr(0, kUntrusted.size()) != kUntrusted) return std::nullopt;
  std::string_view sig_line = next_line(rest, found);
  if (!found) return std::nullopt;
  std::string_view trusted = next_line(rest, found);
  if (!found || trusted.substr(0, kTrusted.size()) != kTrusted) return std::nullopt;
  // `found` is not tested here, so the fourth line may end with the text instead of a line feed.
  std::string_view global_line = next_line(rest, found);
  // Nothing but line ends may follow the fourth line.
  for (char c : rest) {
    if (c != '\n' && c != '\r') return std::nullopt;
  }
  auto sig = base64_decode(sig_line);
  auto global = base64_decode(global_line);
  // The 74 bytes are a 2-byte algorithm mark, the 8-byte key id and the 64-byte signature, hence
  // the offsets 2 and 10 below. The global signature is 64 bytes with nothing before it.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature out;
  if ((*sig)[0] != 'E') return std::nullopt;
  if ((*sig)[1] == 'D') {
    out.is_prehashed = true;
  } else if ((*sig)[1] != 'd') {
    return std::nullopt;
  }
  copy_bytes(out.key_id, *sig, 2);
  copy_bytes(out.signature, *sig, 10);
  out.trusted_comment = std::string(trusted.substr(kTrusted.size()));
  copy_bytes(out.global_signature, *global, 0);
  return out;
}

bool ed25519_verify(const std::array<uint8_t, 32>& public_key, std::string_view message,
                    const std::array<uint8_t, 64>& signature) {
  EVP_PKEY* pkey =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with a single
  // call. Errors can be negative, so only 1 counts as valid.
  bool valid = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
               EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                reinterpret_cast<const unsigned char*>(message.data()),
                                message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return valid;
}

std::optional<std::array<uint8_t, 64>> blake2b512(std::string_view data) {
  std::array<uint8_t, 64> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1 ||
      len != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

MinisignCheck minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                              std::string_view message) {
  // The key id only picks out a mismatch for a clearer answer; it proves nothing, and the
  // signature checks below still decide.
  if (signature.key_id != key.key_id) return MinisignCheck::OtherKey;
  bool valid = false;
  if (signature.is_prehashed) {
    auto digest = blake2b512(message);
    valid = digest && ed25519_verify(key.ed25519,
                                     std::string_view(reinterpret_cast<const char*>(digest->data()),
                                                      digest->size()),
                                     signature.signature);
  } else {
    valid = ed25519_verify(key.ed25519, message, signature.signature);
  }
  if (!valid) return MinisignCheck::BadSignature;
  // The signed text is the 64 raw signature bytes followed by the comment without its prefix or
  // line ending. Any change to how the parser trims the comment would make good signatures fail
  // here.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.ed25519, global, signature.global_signature))
    return MinisignCheck::BadTrustedComment;
  return MinisignCheck::Valid;
}

}  // namespace sealbook::crypto
