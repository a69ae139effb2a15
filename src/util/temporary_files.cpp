// The list in memory serves the exit step; the list file serves the next start after a kill.
// A list file is "<pid>-<random>.list", held under flock by its process while it runs, so a
// start clears only the lists whose process has ended (the system drops the lock however it
// ended). Each line is one change: "+<ticket> <device> <inode> <hex of the path>" when a file
// is made, "-<ticket>" when it is settled; the file is emptied whenever nothing is in flight.

#include "util/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/crypto.h"
#include "util/file.h"

namespace sealbook::file {

namespace {

struct Entry {
  int folder;
  std::string name;
};

// All under list_mutex.
std::mutex list_mutex;
std::map<uint64_t, Entry> listed;
uint64_t last_ticket = 0;
bool closed = false;
int list_fd = -1;  // this process's list file, once kept
std::string list_path;

constexpr std::string_view kListSuffix = ".list";
// A list is a few lines per file in flight; anything far larger is no list of ours.
constexpr off_t kMaxListBytes = off_t{16} << 20;

void append_line(const std::string& line) {
  if (list_fd < 0) return;
  // One write per change: a process killed between two writes leaves whole lines.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(list_fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// The absolute path of the file just made, and its identity; false when it cannot be told
// (it then stays on the in-memory list only).
bool identify(int folder, const std::string& name, int fd, std::string& path, struct stat& info) {
  if (fd > 0) {
    path = real_path_of(fd);
    return !path.empty() && ::fstat(fd, &info) == 0;
  }
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!name.empty() && name.front() == '/') {
    path = name;
    return true;
  }
  std::string base;
  if (folder == AT_FDCWD) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    base = cwd;
  } else {
    base = real_path_of(folder);
  }
  if (base.empty()) return false;
  path = base + "/" + name;
  return true;
}

void record_made(uint64_t ticket, int folder, const std::string& name, int fd) {
  if (list_fd < 0) return;
  std::string path;
  struct stat info {};
  if (!identify(folder, name, fd, path, info)) return;
  append_line("+" + std::to_string(ticket) + " " + std::to_string(info.st_dev) + " " +
              std::to_string(info.st_ino) + " " +
              crypto::hex_lower(reinterpret_cast<const uint8_t*>(path.data()), path.size()) + "\n");
}

void record_settled(uint64_t ticket) {
  if (list_fd < 0) return;
  if (listed.empty()) {
    ::ftruncate(list_fd, 0);  // nothing in flight: the lines so far say nothing
  } else {
    append_line("-" + std::to_string(ticket) + "\n");
  }
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

struct Made {
  dev_t device;
  ino_t inode;
  std::string path;
};

// The files a list says were in flight when its process ended. Lines it cannot read (a torn
// last line, foreign content) say nothing.
std::map<uint64_t, Made> read_list(int fd) {
  std::map<uint64_t, Made> in_flight;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxListBytes) return in_flight;
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  auto number = [](std::string_view field, unsigned long long& out) {
    if (field.empty() || field.size() > 20) return false;
    out = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
  };
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // torn: the process died inside this write
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;
    const char kind = line.front();
    line.remove_prefix(1);
    std::string_view fields[4];
    size_t count = 0;
    while (count < 4 && !line.empty()) {
      const size_t space = line.find(' ');
      fields[count++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    unsigned long long ticket = 0, device = 0, inode = 0;
    if (count == 0 || !number(fields[0], ticket)) continue;
    if (kind == '-' && count == 1) {
      in_flight.erase(ticket);
    } else if (kind == '+' && count == 4 && number(fields[1], device) && number(fields[2], inode)) {
      if (auto path = from_hex(fields[3]); path && !path->empty() && path->front() == '/') {
        in_flight[ticket] = Made{static_cast<dev_t>(device), static_cast<ino_t>(inode), std::move(*path)};
      }
    }
  }
  return in_flight;
}

// Removes what an ended process's list names, where it is still that process's file.
size_t clear_list(int fd) {
  size_t removed = 0;
  for (const auto& [ticket, made] : read_list(fd)) {
    struct stat now {};
    if (::lstat(made.path.c_str(), &now) != 0) continue;
    if (S_ISREG(now.st_mode) && now.st_dev == made.device &&
        now.st_ino == made.inode && ::unlink(made.path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

bool is_list_name(std::string_view name) {
  return name.size() > kListSuffix.size() && name.substr(name.size() - kListSuffix.size()) == kListSuffix &&
         name.front() != '.';
}

// Clears every list in `lists` whose process has ended.
size_t clear_ended_lists(int lists) {
  size_t removed = 0;
  const int scan = ::dup(lists);
  if (scan < 0) return 0;
  DIR* dir = ::fdopendir(scan);
  if (dir == nullptr) {
    ::close(scan);
    return 0;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_list_name(name)) continue;
    const int fd = ::openat(lists, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      removed += clear_list(fd);
      ::unlinkat(lists, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

// Makes and locks this process's list file in `lists`; -1 when it cannot.
int open_own_list(int lists, const std::string& lists_path, std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t noise[8];
    const std::string tag = crypto::random_bytes(noise, sizeof noise) ? crypto::hex_lower(noise, sizeof noise)
                                                                     : std::to_string(attempt);
    const std::string name = std::to_string(::getpid()) + "-" + tag + std::string(kListSuffix);
    const int fd = ::openat(lists, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Another start may have taken the lock first, found the list empty and removed it: then
    // this one is no longer in the folder, and a new one is made.
    struct stat opened {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::fstatat(lists, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      path = lists_path + "/" + name;
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

}  // namespace

ListedTemporary make_listed_temporary(int folder,
                                      const std::function<int(std::string& name)>& make) {
  std::lock_guard lock(list_mutex);
  if (closed) {
    errno = ECANCELED;
    return {};
  }
  std::string name;
  const int fd = make(name);
  if (fd < 0) return {};
  const int saved = errno;
  record_made(++last_ticket, folder, name, fd);
  listed.emplace(last_ticket, Entry{folder, std::move(name)});
  errno = saved;
  return {fd, last_ticket};
}

int settle_listed_temporary(uint64_t ticket, const std::function<int()>& settle) {
  std::lock_guard lock(list_mutex);
  if (listed.erase(ticket) == 0) return ENOENT;
  const int result = settle();
  record_settled(ticket);
  return result;
}

size_t remove_listed_temporaries() {
  std::lock_guard lock(list_mutex);
  closed = true;
  const size_t count = listed.size();
  for (const auto& [ticket, entry] : listed) ::unlinkat(entry.folder, entry.name.c_str(), 0);
  listed.clear();
  if (list_fd >= 0) {
    ::unlink(list_path.c_str());
    ::close(list_fd);
    list_fd = -1;
  }
  return count;
}

std::string temporary_lists_folder(const std::string& data_folder) {
  return data_folder + "/sealbook_temporaries";
}

size_t keep_temporary_list_in(const std::string& data_folder) {
  const std::string lists_path = temporary_lists_folder(data_folder);
  if (::mkdir(lists_path.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  const int lists = ::open(lists_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lists < 0) return 0;
  const size_t removed = clear_ended_lists(lists);
  std::lock_guard lock(list_mutex);
  if (list_fd < 0 && !closed) {
    list_fd = open_own_list(lists, lists_path, list_path);
    // Files already in flight go on the new list too.
    for (const auto& [ticket, entry] : listed) record_made(ticket, entry.folder, entry.name, 0);
  }
  ::close(lists);
  return removed;
}

}  // namespace sealbook::file
