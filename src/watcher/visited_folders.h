// VisitedFolders: the folders one walk of the watcher or the scan has entered, known by device
// and inode, so that a folder reached twice (a bind mount) is entered once. The file system's
// root counts as entered from the start: however a path spells it ("/tmp/..", "//", a link to
// "/", a bind mount of it), no walk goes through every folder of the machine.
// One walk, one thread.
#pragma once

#include <sys/stat.h>

#include <set>
#include <utility>

namespace sealbook {

// True when `folder` (as stat gave it, the name resolved by the kernel) is the root.
inline bool is_file_system_root(const struct stat& folder) {
  struct stat root {};
  return ::stat("/", &root) == 0 && root.st_dev == folder.st_dev && root.st_ino == folder.st_ino;
}

class VisitedFolders {
 public:
  // False when the folder was entered before or is the root: leave it out.
  bool enter(const struct stat& folder) {
    if (is_file_system_root(folder)) return false;
    return entered_.insert({folder.st_dev, folder.st_ino}).second;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace sealbook
