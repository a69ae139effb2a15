// The file service's three commands for the page: list a folder, read a file, write a file,
// each only inside the dialog-chosen scope. Any thread.
#pragma once

#include <string>

#include "app/app_error.h"
#include "app/command.h"
#include "shell/fs_scope.h"

namespace sealbook::shell {

// A read opens the file or folder once, without blocking, and the grant is checked again on the
// real path of what was opened; a write opens the target's folder once and checks again where
// the name lies in it. The work is then done through that descriptor, so a name that changes
// after the check is never followed out of the scope.
// Error texts are the page's: "forbidden path: <path>", "Not a regular file: <path>" for a FIFO,
// socket or device (never read nor replaced), or the system's reason.
struct FsResult {
  bool ok;
  Json value;         // read_dir: the entries; write_file: null
  std::string bytes;  // read_file
  std::string error;
};

// Entries {name, isFile, isDirectory, isSymlink}, by name; a symlink is not followed.
FsResult fs_read_dir(const FsScope& scope, const std::string& path);
FsResult fs_read_file(const FsScope& scope, const std::string& path);
// Writes the whole file, created or replaced: the bytes go to a temporary file in the same
// folder (an existing target's mode copied), are synced, then renamed over the target. On any
// failure the temporary file is removed and the target is as it was. Both where the name leads
// and where it lies must be in the scope: a link there is replaced, not written through, and a
// link elsewhere that leads into the scope gives no right to write where it lies.
FsResult fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes);

}  // namespace sealbook::shell
