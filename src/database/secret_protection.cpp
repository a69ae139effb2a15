/*
 * Turns a secret into a storable text and back, with AES-256-GCM from OpenSSL. Writing and reading
 * come to the same derived key by two roads: protect may create the key file on the way, while
 * unprotect only looks for one. The key is derived again on each call and kept nowhere between
 * calls, so the key file and the machine id are the state both sides depend on. The writing side
 * reports a failure as an error with a text, the reading side as an absent value.
 */
#include "database/secret_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "util/crypto.h"
#include "util/text.h"

namespace sealbook::secret_protection {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kKeyFileName = "token.key";
// Part of the hashed key material: with another text here, values already stored would no longer
// decrypt.
constexpr std::string_view kKeyContext = "sealbook token key v1";

struct FreeCipher {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, FreeCipher>;

// Closes the descriptor on every return path; -1 means there is nothing to close. Not to be
// copied, since both copies would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

AppError protection_error(std::string what) {
  return AppError::io(IoError::with_message("Token protection failed: " + std::move(what)));
}

// A relative or non-UTF-8 value counts as unset. With XDG_CONFIG_HOME=conf and HOME=/home/u the
// answer is /home/u/.config/sealbook.
std::optional<std::string> config_folder() {
  auto usable = [](const char* v) { return v != nullptr && *v == '/' && text::is_valid_utf8(v); };
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); usable(xdg))
    return std::string(xdg) + "/sealbook";
  if (const char* home = std::getenv("HOME"); usable(home))
    return std::string(home) + "/.config/sealbook";
  return std::nullopt;
}

// The first non-blank first line of the two files, trimmed; empty when neither gives one, and the
// key then rests on the key file alone. A changed id changes the derived key.
std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id)) {
      std::string_view trimmed = text::trim(id);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return {};
}

// Reads the 32-byte key file; tightens its mode to 0600 if someone loosened it.
// nullopt with errno_out set (ENOENT when the file is missing).
std::optional<std::string> read_key_file(const std::string& path, int& errno_out) {
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) {
    errno_out = errno;
    return std::nullopt;
  }
  struct stat st {};
  // A file of the wrong kind or size gives EINVAL, not ENOENT, so key_for_writing reports it
  // instead of trying to create a key.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(kKeySize)) {
    errno_out = EINVAL;
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) (void)::fchmod(f.fd, 0600);
  std::string key(kKeySize, '\0');
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    // A read of 0 bytes sets no errno, so EINVAL stands for a file that ended early.
    if (n <= 0) {
      errno_out = n < 0 ? errno : EINVAL;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  return key;
}

Result<std::string> create_key_file(const std::string& folder, const std::string& path) {
  std::string partial;
  // Makes each missing parent in turn: /home, /home/u, /home/u/.config, then the whole path.
  // Starting at 1 skips the root slash.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      partial = folder.substr(0, at);
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        return protection_error(partial + ": " + std::strerror(errno));
      }
    }
  }
  uint8_t key[kKeySize];
  if (!crypto::random_bytes(key, sizeof key)) return protection_error("no random source");
  // O_EXCL lets only one creator succeed, so two callers starting together cannot overwrite each
  // other's key.
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) {
    int e = errno;
    if (e == EEXIST) {  // another thread or process made it first: use theirs
      int read_errno = 0;
      if (auto existing = read_key_file(path, read_errno)) return *existing;
      return protection_error(path + ": " + std::strerror(read_errno));
    }
    return protection_error(path + ": " + std::strerror(e));
  }
  // The bytes are flushed before the key is handed out for encrypting. On failure the file is
  // removed, as read_key_file would refuse a partial one on every later call.
  if (::write(f.fd, key, sizeof key) != static_cast<ssize_t>(sizeof key) || ::fsync(f.fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return protection_error(path + ": " + std::strerror(e));
  }
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

// The AES key: SHA-256 over the context, the file key and the machine id.
std::string derive_key(const std::string& file_key) {
  std::string material(kKeyContext);
  // The context takes 21 bytes and this separator one, so the file key starts at offset 22 and the
  // machine id at 54.
  material += '\0';
  material += file_key;
  material += machine_id();
  auto digest = crypto::sha256(material);
  return std::string(digest.begin(), digest.end());
}

std::optional<std::string> existing_key() {
  auto folder = config_folder();
  if (!folder) return std::nullopt;
  int e = 0;
  auto file_key = read_key_file(*folder + "/" + kKeyFileName, e);
  if (!file_key) return std::nullopt;
  return derive_key(*file_key);
}

Result<std::string> key_for_writing() {
  auto folder = config_folder();
  if (!folder) return protection_error("no configuration folder (XDG_CONFIG_HOME and HOME unset)");
  std::string path = *folder + "/" + kKeyFileName;
  int e = 0;
  if (auto file_key = read_key_file(path, e)) return derive_key(*file_key);
  // Only a missing file leads to a new key; replacing an existing one would make the values stored
  // under it unreadable.
  if (e != ENOENT) return protection_error(path + ": " + std::strerror(e));
  auto made = create_key_file(*folder, path);
  if (!made.ok()) return std::move(made).error();
  return derive_key(*made);
}

const auto* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool is_protected(std::string_view stored) {
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

Result<std::string> protect(std::string_view plain) {
  auto key = key_for_writing();
  if (!key.ok()) return std::move(key).error();

  // One buffer holds nonce, ciphertext and tag. GCM keeps the length of the plain text, so 100
  // bytes become 12 + 100 + 16 = 128.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  // A new nonce for every call: GCM loses its protection when a nonce repeats under one key.
  if (!crypto::random_bytes(buf, kNonceSize)) return protection_error("no random source");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // The order matters: the nonce length is set before the nonce is read from the buffer, and the
  // tag exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(*key), buf) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + kNonceSize + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          buf + kNonceSize + plain.size()) != 1) {
    return protection_error("cipher error");
  }
  return std::string(kProtectedPrefix) + crypto::base64_encode(out);
}

std::optional<std::string> unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::nullopt;
  auto raw = crypto::base64_decode(stored.substr(kProtectedPrefix.size()));
  // An encrypted empty string is exactly 28 bytes. Anything shorter is refused here, which also
  // keeps the cipher_len subtraction from wrapping round.
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  auto key = existing_key();
  if (!key) return std::nullopt;

  const auto* buf = u8(*raw);
  size_t cipher_len = raw->size() - kNonceSize - kTagSize;
  std::string plain(cipher_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::vector<unsigned char> tag(buf + kNonceSize + cipher_len, buf + raw->size());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // The decrypted bytes are unverified until the final step compares the tag, so the tag is set
  // before it and plain is returned only once the whole chain has succeeded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(*key), buf) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, buf + kNonceSize, static_cast<int>(cipher_len)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
    return std::nullopt;  // wrong key or tampered: the tag does not verify
  }
  return plain;
}

}  // namespace sealbook::secret_protection
