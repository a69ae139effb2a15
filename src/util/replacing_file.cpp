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
#include "util/file.h"
#include "util/temporary_files.h"

namespace sealbook::file {

namespace {

// A name of fixed length, whatever the target's: a target name of the longest length the
// system allows must still leave room for it. Hidden, and not named like a report, so the
// folder watcher passes it over.
constexpr std::string_view kTemporaryHead = ".sealbook-";
constexpr std::string_view kTemporaryTail = ".tmp";

std::string temporary_name() {
  uint8_t noise[8];
  const std::string tag = crypto::random_bytes(noise, sizeof noise) ? crypto::hex_lower(noise, sizeof noise)
                                                                   : std::to_string(::getpid());
  return std::string(kTemporaryHead) + tag + std::string(kTemporaryTail);
}

// As many links in a row as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// The file that a chain of links from `target` ends at, so that the file behind them is the one
// replaced, not a link. A link whose file does not exist leads to where that file would be.
// Nullopt with `error` set when the chain cannot be read or does not end.
std::optional<std::string> followed(const std::string& target, int& error) {
  std::string path = target;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == kMaxLinkHops) {
      error = ELOOP;
      return std::nullopt;
    }
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
    std::error_code failed;
    const std::filesystem::path next = std::filesystem::read_symlink(path, failed);
    if (failed) {
      error = failed.value();
      return std::nullopt;
    }
    path = next.is_absolute() ? next.string() : (std::filesystem::path(path).parent_path() / next).string();
  }
}

}  // namespace

bool is_replacing_temporary_name(std::string_view name) {
  if (name.size() <= kTemporaryHead.size() + kTemporaryTail.size() ||
      name.substr(0, kTemporaryHead.size()) != kTemporaryHead ||
      name.substr(name.size() - kTemporaryTail.size()) != kTemporaryTail) {
    return false;
  }
  const std::string_view tag =
      name.substr(kTemporaryHead.size(), name.size() - kTemporaryHead.size() - kTemporaryTail.size());
  // 16 hex digits of noise, or the process id when there was none.
  const bool hex = tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  const bool pid = tag.size() <= 10 && tag.front() != '0' &&
                   tag.find_first_not_of("0123456789") == std::string_view::npos;
  return hex || pid;
}

ReplacingFile::ReplacingFile(const std::string& target, bool sync_replaced) : folder_(AT_FDCWD) {
  const std::optional<std::string> resolved = followed(target, error_);
  if (!resolved) return;
  struct stat info {};
  const bool exists = ::stat(resolved->c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error_ = EISDIR;
    return;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    target_ = *resolved;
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
  // The rename would replace a file the user protected; refuse it as its open would.
  if (exists) {
    if (int refused = write_protection(AT_FDCWD, *resolved, info)) {
      error_ = refused;
      return;
    }
  }
  // Everything from here on goes through the folder as it was opened now: a folder renamed or
  // swapped for another during the write still gets the file, and loses no temporary file.
  const std::filesystem::path where(*resolved);
  const std::string folder = where.parent_path().empty() ? "." : where.parent_path().string();
  owned_folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (owned_folder_ < 0) {
    error_ = errno;
    return;
  }
  folder_ = owned_folder_;
  target_ = where.filename().string();
  create_temporary(exists ? std::optional<mode_t>(info.st_mode & 07777) : std::nullopt);
  // A regular file is there, and is to be kept until the new one is on disk.
  if (fd_ >= 0 && exists && sync_replaced) sync_ = Sync::data;
}

ReplacingFile::ReplacingFile(int folder, std::string name, std::optional<mode_t> mode)
    : folder_(folder), target_(std::move(name)) {
  create_temporary(mode);
  if (fd_ >= 0) sync_ = Sync::all;
}

void ReplacingFile::create_temporary(std::optional<mode_t> mode) {
  const ListedTemporary made = make_listed_temporary(folder_, [this](std::string& name) {
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      name = temporary_name();
      // 0666 under the umask: a new file gets the mode any created file would.
      fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    path_ = name;
    return fd;
  });
  if (made.fd < 0) {
    error_ = errno;
    path_.clear();
    return;
  }
  fd_ = made.fd;
  ticket_ = made.ticket;
  writer_path_ = descriptor_path(fd_);
  if (mode && ::fchmod(fd_, *mode) != 0) {
    error_ = errno;
    abandon();
  }
}

ReplacingFile::~ReplacingFile() {
  abandon();
  if (owned_folder_ >= 0) ::close(owned_folder_);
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
  if (error_ == 0 && !in_place_) {
    error_ = settle_listed_temporary(std::exchange(ticket_, 0), [this] {
      return ::renameat(folder_, path_.c_str(), folder_, target_.c_str()) == 0 ? 0 : errno;
    });
    // No longer listed: a failed rename leaves it for us to remove.
    if (error_ != 0) ::unlinkat(folder_, path_.c_str(), 0);
  }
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
  if (folder_ != AT_FDCWD) ::fsync(folder_);
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!in_place_ && ticket_ != 0) {
    settle_listed_temporary(std::exchange(ticket_, 0), [this] {
      return ::unlinkat(folder_, path_.c_str(), 0) == 0 ? 0 : errno;
    });
  }
  path_.clear();
  writer_path_.clear();
}

}  // namespace sealbook::file
