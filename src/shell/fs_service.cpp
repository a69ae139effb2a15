// (1) The grant is checked twice: on the name, which keeps each refusal's own text and opens
//     nothing, and then on what was opened, by the real path of its descriptor. A name that
//     changes in between (a link swapped in, a folder link turned elsewhere) is refused there.
// (2) The work is done through the descriptor that was checked; no name is looked up again.
#include "shell/fs_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "util/file.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace sealbook::shell {

namespace {

FsResult failure(std::string text) {
  return FsResult{false, Json(), "", std::move(text)};
}

// The grant on the name, then a look at what it is: a FIFO, socket or device is refused
// without being opened.
std::optional<FsResult> refusal(const FsScope& scope, const std::string& path) {
  if (!scope.allows(path)) return failure(FsScope::forbidden_text(path));
  if (auto special = file::special_file_error(path)) return failure(*special);
  return std::nullopt;
}

// The grant on what `fd` has open.
bool grants(const FsScope& scope, int fd) {
  return scope.allows_resolved(file::real_path_of(fd));
}

// The file opened and checked again; nullopt with the failure in `refused`.
std::optional<file::InputFile> open_granted(const FsScope& scope, const std::string& path,
                                            const std::string& failed, FsResult& refused) {
  file::InputFile input = file::InputFile::open(path);
  switch (input.kind()) {
    case file::InputFile::Kind::Unopened:
      refused = failure(failed + std::strerror(input.open_error()));
      return std::nullopt;
    case file::InputFile::Kind::Special:
      refused = failure(file::not_regular_text(path));
      return std::nullopt;
    default: break;
  }
  if (!grants(scope, input.fd())) {
    refused = failure(FsScope::forbidden_text(path));
    return std::nullopt;
  }
  return input;
}

}  // namespace

FsResult fs_read_dir(const FsScope& scope, const std::string& path) {
  if (auto refused = refusal(scope, path)) return *refused;
  const std::string failed = "failed to read directory " + path + ": ";
  FsResult refused;
  auto input = open_granted(scope, path, failed, refused);
  if (!input) return refused;
  if (input->kind() != file::InputFile::Kind::Folder)
    return failure(failed + std::strerror(ENOTDIR));
  const int fd = ::fcntl(input->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failure(failed + std::strerror(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return failure(failed + std::strerror(error));
  }
  std::vector<Json> entries;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    Json e = Json::object();
    e["name"] = name;
    e["isFile"] = known && S_ISREG(st.st_mode);
    e["isDirectory"] = known && S_ISDIR(st.st_mode);
    e["isSymlink"] = known && S_ISLNK(st.st_mode);
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  if (error) return failure(failed + std::strerror(error));
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return FsResult{true, Json(entries), "", ""};
}

FsResult fs_read_file(const FsScope& scope, const std::string& path) {
  if (auto refused = refusal(scope, path)) return *refused;
  const std::string failed = "failed to read file " + path + ": ";
  FsResult refused;
  auto input = open_granted(scope, path, failed, refused);
  if (!input) return refused;
  if (input->kind() == file::InputFile::Kind::Folder) return failure(failed + "Is a directory");
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(input->fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(failed + "read error");
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return FsResult{true, Json(), std::move(data), ""};
}

// (3) The target is never opened for writing: a write that fails half way leaves it whole.
// (4) The new bytes reach the disk before they take the target's name.
// (5) The temporary file is made and renamed inside the one folder descriptor that was checked;
//     what is replaced is the name itself, so a link there is replaced, never followed.
// (6) A file the user made read-only is refused, not replaced.
FsResult fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes) {
  if (!text::is_valid_utf8(path)) return failure(std::string(file::kNotUtf8PathText));
  if (auto refused = refusal(scope, path)) return *refused;
  auto fail = [&](int error) { return failure("failed to write file " + path + ": " + std::strerror(error)); };

  // The grant takes absolute paths only, so there is a slash.
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(EISDIR);
  file::Descriptor folder(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!folder.valid()) return fail(errno);
  // Where the write lands, not where a link there leads.
  const std::string folder_path = file::real_path_of(folder.get());
  if (folder_path.empty() ||
      !scope.allows_resolved((folder_path == "/" ? "" : folder_path) + "/" + name))
    return failure(FsScope::forbidden_text(path));

  struct stat old_stat {};
  const bool replaces = ::fstatat(folder.get(), name.c_str(), &old_stat, 0) == 0;
  if (replaces && !S_ISREG(old_stat.st_mode) && !S_ISDIR(old_stat.st_mode))
    return failure(file::not_regular_text(path));
  if (replaces && S_ISREG(old_stat.st_mode)) {
    if (int refused = file::write_protection(folder.get(), name, old_stat)) return fail(refused);
  }

  file::ReplacingFile out(folder.get(), name,
                         replaces ? std::optional<mode_t>(old_stat.st_mode & 07777) : std::nullopt);
  if (!out.is_open()) return fail(out.error());
  if (!out.write(bytes)) return fail(out.error());
  if (int error = out.commit()) return fail(error);
  return FsResult{true, Json(nullptr), "", ""};
}

}  // namespace sealbook::shell
