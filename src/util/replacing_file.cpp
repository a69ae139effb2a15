#include "util/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "util/crypto.h"

namespace sealbook::file {

namespace {

// A name of fixed length, whatever the target's: a target name of the longest length the
// system allows must still leave room for it.
std::string temporary_name() {
  uint8_t noise[6];
  const std::string tag = crypto::random_bytes(noise, sizeof noise) ? crypto::hex_lower(noise, sizeof noise)
                                                                   : std::to_string(::getpid());
  return ".sealbook-" + tag + ".tmp";
}

// The file a final link names, so that the file behind it is the one replaced, not the link.
std::string followed(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  char* real = ::realpath(target.c_str(), nullptr);
  if (real == nullptr) return target;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target, bool sync_replaced)
    : target_(followed(target)) {
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error_ = EISDIR;
    return;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    path_ = target_;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) error_ = errno;
    return;
  }
  // The rename would replace a file the process may not write; refuse it as its open would.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    path_ = (folder / temporary_name()).string();
    // 0666 under the umask: a new file gets the mode any created file would.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    path_.clear();
    return;
  }
  replaces_ = exists && sync_replaced;
  if (exists && ::fchmod(fd_, info.st_mode & 07777) != 0) {
    error_ = errno;
    abandon();
  }
}

ReplacingFile::~ReplacingFile() {
  abandon();
}

bool ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0 && error_ == 0) error_ = EBADF;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0 && error_ == 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return error_ == 0;
}

int ReplacingFile::commit() {
  if (fd_ < 0 && error_ == 0) error_ = EBADF;
  // Only a file that replaces another is forced to disk first: a new file has nothing to lose.
  if (error_ == 0 && replaces_ && ::fdatasync(fd_) != 0) error_ = errno;
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ == 0 && !in_place_ && ::rename(path_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (error_ != 0) {
    abandon();
    return error_;
  }
  path_.clear();  // it is the target's now
  if (replaces_) {
    // Make the rename itself durable; a failure here no longer endangers either file.
    const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return 0;
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!in_place_ && !path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace sealbook::file
