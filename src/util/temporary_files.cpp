#include "util/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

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
  listed.emplace(++last_ticket, Entry{folder, std::move(name)});
  return {fd, last_ticket};
}

int settle_listed_temporary(uint64_t ticket, const std::function<int()>& settle) {
  std::lock_guard lock(list_mutex);
  if (listed.erase(ticket) == 0) return ENOENT;
  return settle();
}

size_t remove_listed_temporaries() {
  std::lock_guard lock(list_mutex);
  closed = true;
  const size_t count = listed.size();
  for (const auto& [ticket, entry] : listed) ::unlinkat(entry.folder, entry.name.c_str(), 0);
  listed.clear();
  return count;
}

}  // namespace sealbook::file
