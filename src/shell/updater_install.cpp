// Installing a verified package by replacing the files beside the running program. The running
// process keeps its mapped old files; the restart (exec of the path read at start) runs the new.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "extractor/pdf_reader/pdf_reader.h"
#include "shell/updater.h"
#include "util/temporary_files.h"

namespace sealbook::shell {

namespace {

// The files of the program that a package may hold, in the order they are renamed into place:
// the libraries, then the engine that links libsealbook_mupdf.so, and last the executable.
// Until that last rename the folder runs the old program, which the next check offers the
// update to again. A new engine that the old program starts meanwhile serves it when both
// speak the same wire, and is refused as of another build otherwise, never misread. The
// engine and its library come together: the engine is built against that library's interface,
// and refuses a library of another build (engine/library_pair.h), as a kill between their two
// renames leaves it.
constexpr std::string_view kPdfiumName = "libpdfium.so";
constexpr std::string_view kMupdfName = "libsealbook_mupdf.so";
constexpr std::string_view kEngineName = "sealbook-engine";
constexpr std::string_view kExecutableName = "sealbook";
constexpr std::string_view kInstallOrder[] = {kPdfiumName, kMupdfName, kEngineName, kExecutableName};
constexpr uint64_t kMaxUnpackedBytes = uint64_t{512} << 20;

bool is_program_file(std::string_view name) {
  for (std::string_view file : kInstallOrder) {
    if (name == file) return true;
  }
  return false;
}

std::function<int(const std::string&)>& rename_hook() {
  static std::function<int(const std::string&)> hook;
  return hook;
}

AppError install_error(std::string text) {
  return AppError::io(IoError::with_message("update install failed: " + std::move(text)));
}

AppError install_errno(const std::string& what) {
  return install_error(what + ": " + std::strerror(errno));
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() {
    if (a != nullptr) archive_read_free(a);
  }
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Temporary files in the install folder; every one still listed is removed when it goes away,
// and by the exit step should the program end during the install.
class StagedFiles {
 public:
  ~StagedFiles() {
    for (auto& [name, file] : files_) {
      file::settle_listed_temporary(file.ticket, [&path = file.path] {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
      });
    }
  }
  // Makes a file by `make` (its path in `path`, as for file::make_listed_temporary) and lists
  // it under `name`: -1 with errno when nothing was made.
  int add(const std::string& name, const std::function<int(std::string& path)>& make) {
    const file::ListedTemporary made = file::make_listed_temporary(AT_FDCWD, [&](std::string& path) {
      const int fd = make(path);
      if (fd >= 0) files_[name].path = path;
      return fd;
    });
    if (made.fd >= 0) files_[name].ticket = made.ticket;
    return made.fd;
  }
  const std::string* find(const std::string& name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second.path;
  }
  // It has its final name now: nothing to remove.
  void forget(const std::string& name) {
    auto it = files_.find(name);
    if (it == files_.end()) return;
    file::settle_listed_temporary(it->second.ticket, [] { return 0; });
    files_.erase(it);
  }

 private:
  struct Staged {
    std::string path;
    uint64_t ticket = 0;
  };
  std::map<std::string, Staged> files_;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string random_suffix() {
  uint8_t raw[8];
  if (!crypto::random_bytes(raw, sizeof raw)) return std::to_string(::getpid());
  return crypto::hex_lower(raw, sizeof raw);
}

Result<void> stage_entry(archive* a, archive_entry* entry, const std::string& dir,
                         const std::string& name, StagedFiles& staged, uint64_t& unpacked) {
  uint64_t written = 0;
  std::string path;
  int fd = staged.add(name, [&](std::string& made) {
    made = dir + "/." + name + ".update-XXXXXX";
    return ::mkstemp(made.data());
  });
  if (fd < 0) return install_errno("cannot create a file in " + dir);
  path = *staged.find(name);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  char buf[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) {
      const char* why = archive_error_string(a);
      return install_error("the package is damaged: " + std::string(why ? why : "read error"));
    }
    if (n == 0) break;
    unpacked += static_cast<uint64_t>(n);
    written += static_cast<uint64_t>(n);
    if (unpacked > kMaxUnpackedBytes) return install_error("the package unpacks to more than 512 MiB");
    if (!write_all(fd, buf, static_cast<size_t>(n))) return install_errno("cannot write " + path);
  }
  if (archive_entry_size_is_set(entry) &&
      written != static_cast<uint64_t>(archive_entry_size(entry))) {
    return install_error("the package is damaged: " + name + " is short");
  }
  if (::fchmod(fd, 0755) != 0) return install_errno("cannot set the mode of " + path);
  if (::fsync(fd) != 0) return install_errno("cannot sync " + path);
  return ok_result();
}

// The install folder, locked for one install at a time (of any process using this folder), so
// that staged names found there while the lock is held are no other install's.
struct InstallFolderLock {
  int fd = -1;
  ~InstallFolderLock() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the staged files that an install cut short by a kill left in `dir` (`dir_path`): only
// regular files under the exact names install_update_package gives them, and the old files'
// links only when the old set need not stay.
void clear_staged_leftovers(int dir, const std::string& dir_path) {
  const int scan = ::dup(dir);
  if (scan < 0) return;
  DIR* listing = ::fdopendir(scan);
  if (listing == nullptr) {
    ::close(scan);
    return;
  }
  std::optional<bool> old_set_stays;  // asked at the first link, of the engine in `dir`
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (!is_update_staging_name(entry->d_name) ||
        ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (is_old_file_link_name(entry->d_name)) {
      if (!old_set_stays) old_set_stays = old_set_must_stay(dir_path);
      if (*old_set_stays) continue;
    }
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

void sync_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> install_update_package(std::string_view package, const std::string& install_dir) {
  if (install_dir.empty()) return install_error("no install folder");
  ArchiveReader reader;
  archive* a = reader.a;
  if (a == nullptr || archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
      archive_read_support_format_tar(a) != ARCHIVE_OK ||
      archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    return install_error("the package is not a tar.gz archive");
  }
  InstallFolderLock folder_lock;
  folder_lock.fd = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_lock.fd < 0) return install_errno("cannot open " + install_dir);
  if (::flock(folder_lock.fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? install_error("another install is under way in " + install_dir)
                                : install_errno("cannot lock " + install_dir);
  }
  clear_staged_leftovers(folder_lock.fd, install_dir);
  StagedFiles staged;
  uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return install_error("the package is not a tar.gz archive");
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
      return install_error("the package is not gzip-compressed");
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
      return install_error("the package holds an entry outside its top level: " + name);
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
      return install_error("the package entry is not a regular file: " + name);
    }
    if (!is_program_file(name)) return install_error("the package holds an unknown file: " + name);
    if (staged.find(name) != nullptr) return install_error("the package holds " + name + " twice");
    if (auto s = stage_entry(a, entry, install_dir, name, staged, unpacked); !s.ok()) return s.error();
  }
  if (staged.find(std::string(kExecutableName)) == nullptr)
    return install_error("the package holds no sealbook");
  const bool has_engine = staged.find(std::string(kEngineName)) != nullptr;
  const bool has_mupdf = staged.find(std::string(kMupdfName)) != nullptr;
  if (has_engine != has_mupdf) {
    return install_error("the package holds " +
                         std::string(has_engine ? kEngineName : kMupdfName) + " without " +
                         std::string(has_engine ? kMupdfName : kEngineName));
  }

  // Every old file but the executable is kept as a hard link until the executable is in place,
  // so that a failed rename can put the old set back.
  struct Replaced {
    std::string name, path, backup;  // no backup: there was no such file before
  };
  std::vector<Replaced> replaced;
  auto put_back = [&] {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      if (it->backup.empty()) {
        ::unlink(it->path.c_str());
      } else {
        // Renamed back, or (should that fail) left where it is rather than removed.
        ::rename(it->backup.c_str(), it->path.c_str());
        staged.forget(it->backup);
      }
    }
  };
  std::vector<Replaced> pending;
  for (std::string_view file : kInstallOrder) {
    const std::string name(file);
    if (staged.find(name) == nullptr) continue;
    Replaced r{name, install_dir + "/" + name, ""};
    struct stat st {};
    if (name != kExecutableName && ::lstat(r.path.c_str(), &st) == 0) {
      r.backup = install_dir + "/." + name + ".old-" + random_suffix();
      if (staged.add(r.backup, [&](std::string& made) {
            made = r.backup;
            return ::link(r.path.c_str(), r.backup.c_str());
          }) < 0) {
        return install_errno("cannot keep the old " + name);
      }
    }
    pending.push_back(std::move(r));
  }
  for (Replaced& r : pending) {
    const std::string& from = *staged.find(r.name);
    const int refused = rename_hook() ? rename_hook()(r.name) : 0;
    if (refused != 0 || ::rename(from.c_str(), r.path.c_str()) != 0) {
      if (refused != 0) errno = refused;
      AppError failed = install_errno("cannot replace " + r.path);
      put_back();
      return failed;
    }
    staged.forget(r.name);
    replaced.push_back(std::move(r));
  }
  sync_folder(install_dir);
  return ok_result();  // the backup links go with `staged`
}

void set_install_rename_hook_for_testing(std::function<int(const std::string& name)> hook) {
  rename_hook() = std::move(hook);
}

namespace {

// ".<file><infix>" and a tail of `min` to `max` characters: mkstemp's letters and digits, or
// (`hex_only`) a backup's random_suffix(): 16 hex digits, or a pid.
bool has_staged_form(std::string_view name, std::string_view file, std::string_view infix,
                     size_t min, size_t max, bool hex_only) {
  const std::string head = "." + std::string(file) + std::string(infix);
  if (name.substr(0, head.size()) != head) return false;
  const std::string_view tail = name.substr(head.size());
  if (tail.size() < min || tail.size() > max) return false;
  for (char c : tail) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = digit || (c >= 'a' && c <= 'f');
    const bool alnum = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(hex_only ? hex : alnum)) return false;
  }
  return true;
}

}  // namespace

bool is_old_file_link_name(std::string_view name) {
  // The executable, renamed last, is never backed up.
  for (std::string_view file : kInstallOrder) {
    if (file != kExecutableName && has_staged_form(name, file, ".old-", 1, 16, true)) return true;
  }
  return false;
}

bool is_update_staging_name(std::string_view name) {
  for (std::string_view file : kInstallOrder) {
    if (has_staged_form(name, file, ".update-", 6, 6, false)) return true;
  }
  return is_old_file_link_name(name);
}

bool old_set_must_stay(const std::string& install_dir) {
  return pdf_reader::engine_refuses_its_library(install_dir + "/" + std::string(kEngineName));
}

const std::string& executable_path() {
  static const std::string path = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string exec_program(const std::string& path, const std::vector<std::string>& argv) {
  if (path.empty()) return "failed to restart: the program's path is unknown";
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  return "failed to restart: " + std::string(std::strerror(errno));
}

}  // namespace sealbook::shell
