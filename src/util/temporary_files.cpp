// The list in memory serves the exit step; the list file serves the next start after a kill.
// A list file is "<pid>-<random>.list", held under flock by its process while it runs, so a
// start clears only the lists whose process has ended (the system drops the lock however it
// ended). Each line is one change: "+<ticket> <device> <inode> <hex of the path>" when a file
// is made, "-<ticket>" when it is settled; the file is emptied whenever nothing is in flight.
// Anything that can write the data folder can write a list too (a synced or shared folder, a
// restored copy), so a start trusts a list only as far as it can check it: the list's name, the
// process it names, every line, and each file's name, kind, owner and identity.

#include "util/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // The folder's real path, as the next start checks it: no link, "." or ".." on the way.
  const size_t slash = name.rfind('/');
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string within = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int opened = ::openat(folder, within.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return false;
  const std::string base = real_path_of(opened);
  ::close(opened);
  if (base.empty() || leaf.empty()) return false;
  path = base == "/" ? "/" + leaf : base + "/" + leaf;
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

// The files a list says were in flight when its process ended; a line cut short by the kill
// at its end says nothing. Nullopt for a list that is no list of ours: a complete line that
// the writer would not have written.
std::optional<std::map<uint64_t, Made>> read_list(int fd) {
  std::map<uint64_t, Made> in_flight;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxListBytes) return std::nullopt;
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
    if (field.empty() || field.size() > 19) return false;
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
    if (line.empty()) return std::nullopt;
    const char kind = line.front();
    line.remove_prefix(1);
    std::string_view fields[5];
    size_t count = 0;
    while (count < 5 && !line.empty()) {
      const size_t space = line.find(' ');
      fields[count++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    unsigned long long ticket = 0, device = 0, inode = 0;
    if (count == 0 || !number(fields[0], ticket)) return std::nullopt;
    if (kind == '-' && count == 1) {
      in_flight.erase(ticket);
      continue;
    }
    if (kind != '+' || count != 4 || !number(fields[1], device) || !number(fields[2], inode)) {
      return std::nullopt;
    }
    auto path = from_hex(fields[3]);
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    in_flight[ticket] = Made{static_cast<dev_t>(device), static_cast<ino_t>(inode), std::move(*path)};
  }
  return in_flight;
}

// An absolute path as real_path_of writes it: no empty, "." or ".." part, no slash at its end.
bool is_plain_absolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (size_t at = 1; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

struct Cleared {
  size_t removed = 0;
  bool waits = false;  // a file it names must not go yet: the list stays
};

// Removes what an ended process's list names, where it is still that process's file: a regular
// file of this user under one of the program's temporary names, with the device and inode it
// was made with. A list that names anything else is not ours, and nothing of it is removed;
// one that names a file that must wait removes nothing now.
Cleared clear_list(int fd, const std::function<bool(std::string_view)>& is_temporary_name,
                   const std::function<bool(const std::string&)>& must_wait) {
  const std::optional<std::map<uint64_t, Made>> in_flight = read_list(fd);
  if (!in_flight) return {};
  for (const auto& [ticket, made] : *in_flight) {
    const size_t slash = made.path.rfind('/');
    if (!is_plain_absolute(made.path) || !is_temporary_name(std::string_view(made.path).substr(slash + 1))) {
      return {};
    }
  }
  if (must_wait) {
    for (const auto& [ticket, made] : *in_flight) {
      if (must_wait(made.path)) return {0, true};
    }
  }
  size_t removed = 0;
  for (const auto& [ticket, made] : *in_flight) {
    const size_t slash = made.path.rfind('/');
    const std::string folder_path = slash == 0 ? "/" : made.path.substr(0, slash);
    const std::string name = made.path.substr(slash + 1);
    const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
        now.st_uid == ::geteuid() && now.st_dev == made.device && now.st_ino == made.inode &&
        ::unlinkat(folder, name.c_str(), 0) == 0) {
      ++removed;
    }
    ::close(folder);
  }
  return {removed, false};
}

bool is_list_name(std::string_view name) {
  return name.size() > kListSuffix.size() && name.substr(name.size() - kListSuffix.size()) == kListSuffix &&
         name.front() != '.';
}

// The process that a list named as open_own_list names them was kept by; 0 for any other name.
pid_t list_owner(std::string_view name) {
  if (!is_list_name(name)) return 0;
  name.remove_suffix(kListSuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || name.front() == '0') return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  const std::string_view tag = name.substr(dash + 1);
  const bool noise = tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  const bool attempt = tag.size() == 1 && tag.front() >= '0' && tag.front() <= '7';
  return noise || attempt ? pid : 0;
}

// What a start does with a list whose lock it holds.
enum class ListFate {
  clear,  // its process has ended: remove what it names, then the list
  drop,   // no process of ours kept it: remove the list alone, reading nothing of it
  keep,   // a running process has its process id: leave it for a later start
};

ListFate fate_of(std::string_view name) {
  const pid_t owner = list_owner(name);
  // Process 1 is the system's own; a list under this process's id is not this process's own
  // list, whose lock it holds.
  if (owner <= 1 || owner == ::getpid()) return ListFate::drop;
  // The lock says the process that kept it has ended, yet a process runs under its id: one
  // that took the id since, or a list made to look like one of ours. Either way, not now.
  if (::kill(owner, 0) == 0 || errno == EPERM) return ListFate::keep;
  return ListFate::clear;
}

// Clears every list in `lists` whose process has ended.
size_t clear_ended_lists(int lists, const std::function<bool(std::string_view)>& is_temporary_name,
                         const std::function<bool(const std::string&)>& must_wait) {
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
      ListFate fate = fate_of(name);
      if (fate == ListFate::clear) {
        const Cleared cleared = clear_list(fd, is_temporary_name, must_wait);
        removed += cleared.removed;
        if (cleared.waits) fate = ListFate::keep;
      }
      if (fate != ListFate::keep) ::unlinkat(lists, name.c_str(), 0);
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

size_t keep_temporary_list_in(const std::string& data_folder,
                              const std::function<bool(std::string_view name)>& is_temporary_name,
                              const std::function<bool(const std::string& path)>& must_wait) {
  const std::string lists_path = temporary_lists_folder(data_folder);
  if (::mkdir(lists_path.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  const int lists = ::open(lists_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lists < 0) return 0;
  const size_t removed = clear_ended_lists(lists, is_temporary_name, must_wait);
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
