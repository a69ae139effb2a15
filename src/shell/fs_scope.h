// The file service's scope: the paths the user chose in a dialog during this run. A chosen file,
// a chosen folder and the folder's direct entries may be reached; nothing else. A name is
// compared where an open of it leads: every link followed, ".." applied after the link before
// it, so neither "a/../b" nor a link inside a chosen folder leads out of it. A write replaces
// the name itself rather than what a final link there leads to, and a name can change after any
// check, so the file service checks again, by real path, what it opened: the file read, or the
// folder written into with the name (allows_resolved).
// Thread-safe: dialogs add paths on the main thread, file commands check from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sealbook::shell {

class FsScope {
 public:
  // Each is kept where it leads at the moment it is chosen; a chosen file that is a link also
  // by its own location, which a write replaces.
  void allow_file(std::string_view path);
  void allow_folder(std::string_view path);

  // True when `path` is absolute and leads to a chosen file, a chosen folder or a direct entry
  // of one.
  bool allows(std::string_view path) const;
  // The same for a path that is already where the system leads (the real path of an open
  // descriptor, a real folder joined with a name): nothing is looked up.
  bool allows_resolved(std::string_view resolved) const;

  // "forbidden path: <path>"
  static std::string forbidden_text(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;    // resolved; under mutex_
  std::set<std::string> folders_;  // resolved; under mutex_
};

// Where an open of the absolute `path` leads: every link followed as the system follows it,
// without a trailing "/". A last component that does not exist (a file about to be written) is
// its folder's location plus its name; a link to nothing is followed to where it points, where
// an open that creates would put the file. "" for a relative path, one with a NUL, and one the
// system cannot follow (a loop, no search right, a file taken as a folder).
std::string resolved_path(std::string_view path);

}  // namespace sealbook::shell
