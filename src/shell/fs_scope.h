// The file service's scope: the paths the user chose in a dialog during this run. A chosen file,
// a chosen folder and the folder's direct entries may be reached; nothing else. Paths are compared
// after lexical normalisation, so "a/../b" cannot climb out of a chosen folder.
// Thread-safe: dialogs add paths on the main thread, file commands check from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sealbook::shell {

class FsScope {
 public:
  void allow_file(std::string_view path);
  void allow_folder(std::string_view path);

  // True when `path` is absolute and is a chosen file, a chosen folder or a direct entry of one.
  bool allows(std::string_view path) const;

  // "forbidden path: <path>"
  static std::string forbidden_text(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;    // under mutex_
  std::set<std::string> folders_;  // under mutex_
};

// The lexically normal form of an absolute path without a trailing "/"; "" for a relative one.
std::string normal_absolute_path(std::string_view path);

}  // namespace sealbook::shell
