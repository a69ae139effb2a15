// An advisory lock on a lock file, held by one open handle at a time across every process of
// the machine, and given up by the system when its holder ends, however it ends. Two handles
// of one process exclude each other as well. Any thread; a FileLock itself is not shared
// between threads.
//
//   auto lock = file::FileLock::acquire(folder + "/sealbook_sync.lock");
//   if (!lock) return error_text(lock.failure());
//   ... the exchange ...                       // released when `lock` goes
//
// This file's implementation is file_lock_posix.cpp (flock on a descriptor closed at exec).
// A Windows build adds its own: CreateFileW with share modes read and write, LockFileEx over
// the first byte with LOCKFILE_EXCLUSIVE_LOCK (and LOCKFILE_FAIL_IMMEDIATELY for try_acquire),
// the HANDLE kept in `handle_`.
#pragma once

#include <cstdint>
#include <string>

namespace sealbook::file {

class FileLock {
 public:
  enum class State { held, busy, failed };

  // Holds nothing (state failed, no failure text).
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens `path` (created with mode 0600 when missing; the file is never removed) and waits
  // until no other handle holds its lock.
  static FileLock acquire(const std::string& path);
  // The same without waiting: busy at once when another handle holds the lock.
  static FileLock try_acquire(const std::string& path);

  State state() const { return state_; }
  bool held() const { return state_ == State::held; }
  explicit operator bool() const { return held(); }
  // When failed: "<path>: <system reason>".
  const std::string& failure() const { return failure_; }

  // Gives the lock up now; afterwards the lock holds nothing.
  void release();

 private:
  static FileLock lock(const std::string& path, bool wait);

  intptr_t handle_ = -1;  // the open descriptor while held
  State state_ = State::failed;
  std::string failure_;
};

}  // namespace sealbook::file
