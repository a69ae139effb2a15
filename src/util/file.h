// Opening and checking files the user named, shared by every command that reads or writes one.
// Any thread.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace sealbook::file {

// A path with U+0000 names some other file to the system calls, which stop at the NUL.
inline constexpr std::string_view kNulPathText = "Invalid path: it contains a NUL character";
bool has_nul(std::string_view path);

// A path whose bytes are not UTF-8 would be written under some other name, as the text
// shows it: such a name is refused.
inline constexpr std::string_view kNotUtf8PathText = "Invalid path: it is not valid UTF-8";

// EACCES or another errno when the existing file `info`, found as `name` in `folder` (or
// AT_FDCWD), may not be written by this process, or has no write permission for anyone: a
// file the user made read-only is kept, even by a process that could write over it. 0 when
// it may be replaced.
int write_protection(int folder, const std::string& name, const struct stat& info);

// "Not a regular file: {path}"
std::string not_regular_text(std::string_view path);

// "Not a regular file: {path}" when `path` exists (links followed) and is neither a regular
// file nor a folder: a FIFO would block the open, a device never ends. Folders pass, since each
// caller already answers them in its own words; so does a missing or unreadable path, which
// the caller's own open reports. Opens nothing.
std::optional<std::string> special_file_error(const std::string& path);

// Whether two statuses are of the same file in the same state: device, inode, size, and the
// modification and change times to the nanosecond (a rewrite in place keeps the inode).
bool same_file_state(const struct stat& a, const struct stat& b);

// Owns one descriptor and closes it once. Movable, not copyable.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor, no longer owned.
  int release();
  // 0, or the errno of close().
  int close();

 private:
  int fd_ = -1;
};

// The real path of what `fd` has open, as the system names it now; "" when it has none
// (a removed file, a descriptor of no file).
std::string real_path_of(int fd);

// "/proc/self/fd/N": a name for exactly the file open on `fd`, for a library that opens files
// only by name. Opening it reaches the same file, whatever has happened to its name since.
std::string descriptor_path(int fd);

// A file that outside input names, opened for reading once, so that every later step works on
// what was checked and no name is looked up again:
// - without blocking: O_NONBLOCK, since the open of a FIFO waits for a writer;
// - a final link is followed only when the name was a link when it was looked at here; one
//   that takes the name's place afterwards is not (the open fails with ELOOP);
// - a FIFO, socket or device is never read: one that the name shows is not even opened, and
//   the kind is taken from the open descriptor, not from the name.
class InputFile {
 public:
  enum class Kind { Regular, Folder, Special, Unopened };

  static InputFile open(const std::string& path);
  // A descriptor opened elsewhere (handed over by another process), of the kind its status
  // shows; a FIFO, socket or device is closed and answers Special.
  static InputFile adopt(Descriptor fd);

  Kind kind() const { return kind_; }
  bool is_regular() const { return kind_ == Kind::Regular; }
  // Open for Regular and Folder only (O_NONBLOCK cleared); -1 otherwise.
  int fd() const { return fd_.get(); }
  // The descriptor's own status. REQUIRES: Regular or Folder.
  const struct stat& info() const { return info_; }
  // Why the open failed (an errno). REQUIRES: Unopened.
  int open_error() const { return open_error_; }

 private:
  Kind kind_ = Kind::Unopened;
  Descriptor fd_;
  struct stat info_ {};
  int open_error_ = 0;
};

}  // namespace sealbook::file
