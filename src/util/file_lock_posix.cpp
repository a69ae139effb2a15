// FileLock on flock(2): the lock belongs to the open file description, so it is released when
// the descriptor closes or the process dies, and two opens in one process exclude each other
// (fcntl record locks would do neither). The descriptor is closed at exec, so neither a program
// started by ours nor the program itself after a restart inherits the lock.
#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sealbook::file {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      state_(std::exchange(other.state_, State::failed)),
      failure_(std::move(other.failure_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    state_ = std::exchange(other.state_, State::failed);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  state_ = State::failed;
}

FileLock FileLock::acquire(const std::string& path) {
  return lock(path, /*wait=*/true);
}

FileLock FileLock::try_acquire(const std::string& path) {
  return lock(path, /*wait=*/false);
}

FileLock FileLock::lock(const std::string& path, bool wait) {
  FileLock out;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.failure_ = path + ": " + std::strerror(errno);
    return out;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) {
      out.state_ = State::busy;
    } else {
      out.failure_ = path + ": " + std::strerror(why);
    }
    return out;
  }
  out.handle_ = fd;
  out.state_ = State::held;
  return out;
}

}  // namespace sealbook::file
