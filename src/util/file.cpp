#include "util/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace sealbook::file {

namespace {

bool is_plain(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

}  // namespace

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

int write_protection(int folder, const std::string& name, const struct stat& info) {
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

std::string not_regular_text(std::string_view path) {
  return "Not a regular file: " + std::string(path);
}

std::optional<std::string> special_file_error(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (is_plain(info.st_mode)) return std::nullopt;
  return not_regular_text(path);
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Descriptor::release() {
  return std::exchange(fd_, -1);
}

int Descriptor::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string real_path_of(int fd) {
  if (fd < 0) return "";
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(descriptor_path(fd).c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return "";
  target.resize(static_cast<size_t>(n));
  // Anything else ("pipe:[..]", "anon_inode:..") names no file that a path reaches; nor does
  // the name of a removed file, which the system shows with " (deleted)" added.
  struct stat info {};
  if (target.front() != '/' || ::fstat(fd, &info) != 0 || info.st_nlink == 0) return "";
  return target;
}

InputFile InputFile::open(const std::string& path) {
  InputFile file;
  if (has_nul(path)) {
    file.open_error_ = EINVAL;
    return file;
  }
  struct stat seen {};
  const bool is_link = ::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode);
  // What the name shows now is not opened at all when it is special: opening a device can
  // have effects of its own.
  if (special_file_error(path)) {
    file.kind_ = Kind::Special;
    return file;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW);
  Descriptor fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    file.open_error_ = errno;
    return file;
  }
  // Reads of a regular file or a folder never wait; the flag only misleads whoever reads
  // through the descriptor later. Anything else is closed unread.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return adopt(std::move(fd));
}

InputFile InputFile::adopt(Descriptor fd) {
  InputFile file;
  if (!fd.valid()) {
    file.open_error_ = EBADF;
    return file;
  }
  if (::fstat(fd.get(), &file.info_) != 0) {
    file.open_error_ = errno;
    return file;
  }
  if (!is_plain(file.info_.st_mode)) {
    file.kind_ = Kind::Special;
    return file;
  }
  file.kind_ = S_ISREG(file.info_.st_mode) ? Kind::Regular : Kind::Folder;
  file.fd_ = std::move(fd);
  return file;
}

}  // namespace sealbook::file
