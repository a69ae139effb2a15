#include "util/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "util/crypto.h"

namespace sealbook::file {

namespace {

// A name of fixed length, whatever the target's: a target name of the longest length the
// system allows must still leave room for it. Hidden, and not named like a report, so the
// folder watcher passes it over.
std::string temporary_name() {
  uint8_t noise[8];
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
    : folder_(AT_FDCWD), target_(followed(target)) {
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error_ = EISDIR;
    return;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    path_ = target_;
    // Non-blocking, so a FIFO swapped in after the caller's check cannot hold the writer.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0 || S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode)) {
      error_ = ENXIO;
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return;
  }
  // The rename would replace a file the process may not write; refuse it as its open would.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return;
  }
  create_temporary(std::filesystem::path(target_).parent_path().string(),
                   exists ? std::optional<mode_t>(info.st_mode & 07777) : std::nullopt);
  // A regular file is there, and is to be kept until the new one is on disk.
  if (fd_ >= 0 && exists && sync_replaced) sync_ = Sync::data;
}

ReplacingFile::ReplacingFile(int folder, std::string name, std::optional<mode_t> mode)
    : folder_(folder), target_(std::move(name)) {
  create_temporary("", mode);
  if (fd_ >= 0) sync_ = Sync::all;
}

void ReplacingFile::create_temporary(const std::string& folder_path, std::optional<mode_t> mode) {
  const std::filesystem::path folder(folder_path);
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    path_ = (folder / temporary_name()).string();
    // 0666 under the umask: a new file gets the mode any created file would.
    fd_ = ::openat(folder_, path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    path_.clear();
    return;
  }
  if (mode && ::fchmod(fd_, *mode) != 0) {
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
  // A path's new file is forced to disk first only when it replaces another: it has nothing
  // to lose otherwise.
  if (error_ == 0 && sync_ != Sync::none &&
      (sync_ == Sync::all ? ::fsync(fd_) : ::fdatasync(fd_)) != 0) {
    error_ = errno;
  }
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ == 0 && !in_place_ && ::renameat(folder_, path_.c_str(), folder_, target_.c_str()) != 0)
    error_ = errno;
  if (error_ != 0) {
    abandon();
    return error_;
  }
  path_.clear();  // it is the target's now
  // Make the rename itself durable; a failure here no longer endangers either file.
  if (sync_ != Sync::none) sync_folder();
  return 0;
}

void ReplacingFile::sync_folder() const {
  if (folder_ != AT_FDCWD) {
    ::fsync(folder_);
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!in_place_ && !path_.empty()) ::unlinkat(folder_, path_.c_str(), 0);
  path_.clear();
}

}  // namespace sealbook::file
