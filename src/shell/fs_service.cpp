#include "shell/fs_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/crypto.h"
#include "util/file.h"

namespace sealbook::shell {

namespace fs = std::filesystem;

namespace {

FsResult failure(std::string text) {
  return FsResult{false, Json(), "", std::move(text)};
}

// The grant, then a look at what the path is: the open of a FIFO waits for a writer (on the
// main thread, the window with it) and a device never ends. Stat only: nothing is opened.
std::optional<FsResult> refusal(const FsScope& scope, const std::string& path) {
  if (!scope.allows(path)) return failure(FsScope::forbidden_text(path));
  if (auto special = file::special_file_error(path)) return failure(*special);
  return std::nullopt;
}

}  // namespace

FsResult fs_read_dir(const FsScope& scope, const std::string& path) {
  if (auto refused = refusal(scope, path)) return *refused;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return failure("failed to read directory " + path + ": " + ec.message());
  std::vector<Json> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    fs::file_status st = it->symlink_status(type_ec);
    Json e = Json::object();
    e["name"] = it->path().filename().string();
    e["isFile"] = !type_ec && fs::is_regular_file(st);
    e["isDirectory"] = !type_ec && fs::is_directory(st);
    e["isSymlink"] = !type_ec && fs::is_symlink(st);
    entries.push_back(std::move(e));
  }
  if (ec) return failure("failed to read directory " + path + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return FsResult{true, Json(entries), "", ""};
}

FsResult fs_read_file(const FsScope& scope, const std::string& path) {
  if (auto refused = refusal(scope, path)) return *refused;
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return failure("failed to read file " + path + ": Is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("failed to read file " + path + ": " + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return failure("failed to read file " + path + ": read error");
  return FsResult{true, Json(), data.str(), ""};
}

namespace {

// Owns one descriptor; closing twice is impossible.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Returns 0 or the errno of close().
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string temporary_name_for(const fs::path& target) {
  uint8_t noise[6];
  std::string suffix;
  if (crypto::random_bytes(noise, sizeof noise)) {
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : noise) {
      suffix += kHex[b >> 4];
      suffix += kHex[b & 15];
    }
  } else {
    suffix = std::to_string(::getpid());
  }
  return (target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp")).string();
}

bool write_all(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// (1) The target is never opened for writing: a write that fails half way leaves it whole.
// (2) The new bytes reach the disk before they take the target's name.
FsResult fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes) {
  if (auto refused = refusal(scope, path)) return *refused;
  auto fail = [&](int error) { return failure("failed to write file " + path + ": " + std::strerror(error)); };

  const fs::path target(path);
  struct stat old_stat {};
  const bool replaces = ::stat(path.c_str(), &old_stat) == 0;

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_name_for(target);
    // 0666 under the umask: a new file gets the mode any created file would.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(errno);
  FileDescriptor file(fd);

  int error = 0;
  if (replaces && ::fchmod(file.get(), old_stat.st_mode & 07777) != 0) error = errno;
  if (!error && !write_all(file.get(), bytes)) error = errno;
  if (!error && ::fsync(file.get()) != 0) error = errno;
  if (!error) error = file.close();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return fail(error);
  }
  // Make the rename itself durable; a failure here no longer endangers either file.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return FsResult{true, Json(nullptr), "", ""};
}

}  // namespace sealbook::shell
