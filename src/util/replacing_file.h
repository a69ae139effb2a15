// A ReplacingFile is the new content of a file the user named: it is written beside the target
// under a short random name and takes the target's name only in commit(), after its last byte
// is written (and, when it replaces a file, on disk). Until then, and after any failure, the
// target is as it was.
//   ReplacingFile out(path);
//   if (!out.is_open()) return "cannot create: " + std::strerror(out.error());
//   out.write(bytes);
//   if (int e = out.commit()) return "cannot save: " + std::strerror(e);
// One thread at a time; a ReplacingFile left without commit() removes its temporary file, and
// the exit step removes the temporary files of those still open (temporary_files.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sealbook::file {

// True for the exact names a ReplacingFile gives its temporary files:
// ".sealbook-<16 hex digits>.tmp", or ".sealbook-<process id>.tmp" when no noise was to be had.
bool is_replacing_temporary_name(std::string_view name);

class ReplacingFile {
 public:
  // Creates the temporary file in the folder of `target` (links followed, so the file they
  // lead to is the one replaced or, when it does not exist, made). The folder is opened once:
  // the temporary file is made, renamed and removed in it even if it is moved meanwhile. An
  // existing target keeps its permission bits. A target that is a folder, or an existing file
  // this process may not write or that has no write permission at all, is refused with the
  // errno the open of the target itself would give (EACCES for the latter). A target that
  // exists and is not a regular file (a device) cannot be renamed over: it is written in
  // place, and commit() only closes it. With `sync_replaced` false nothing is forced to disk
  // (see commit()).
  explicit ReplacingFile(const std::string& target, bool sync_replaced = true);
  // The entry `name` of the open folder `folder`, which must stay open while this lives. The
  // temporary file is made, renamed and removed through `folder` alone, so no path is looked
  // up again, and the entry is replaced as a name: a link there is replaced, never followed.
  // The new file takes the permission bits `mode`, or with nullopt those of any new file. No
  // refusal of its own: a folder there fails the rename in commit(). commit() forces the file
  // to disk before the rename and the folder after it, whether or not a file is replaced.
  ReplacingFile(int folder, std::string name, std::optional<mode_t> mode);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // A path that reaches the file the bytes go to, for a writer that opens files by name
  // itself: /proc/self/fd/N of the temporary file, so that no folder is looked up again.
  const std::string& path() const { return in_place_ ? path_ : writer_path_; }

  // Writes all of `bytes`. False after any failed write; error() then holds its errno, and
  // every later write and the commit fail with it.
  bool write(std::string_view bytes);

  // 0, or the errno of the first failure: the creation, a write, the flush to disk, the close
  // or the rename. After a failure the temporary file is gone.
  int error() const { return error_; }

  // Flushes the file to disk when it replaces one (and sync_replaced was not turned off; in the
  // folder form always), so that after a crash the target holds the old bytes or the new ones;
  // closes it and renames it over the target.
  // 0 or the errno of the first failure (see error()); on failure the temporary file is removed.
  int commit();

  // Removes the temporary file; the target stays as it was.
  void abandon();

 private:
  // What commit() forces to disk: nothing; the data, then the rename (a path whose file is
  // replaced); or all of the file, then the rename (the folder form).
  enum class Sync { none, data, all };

  void create_temporary(std::optional<mode_t> mode);
  void sync_folder() const;

  int folder_;  // what target_ and path_ are relative to (borrowed or owned_folder_), or AT_FDCWD
  int owned_folder_ = -1;  // the target's folder, opened by the path form
  std::string target_;
  std::string path_;  // the temporary file's name, or the target when it is written in place
  std::string writer_path_;  // path() of the temporary file
  uint64_t ticket_ = 0;      // the temporary file's entry in the exit step's list
  int fd_ = -1;
  int error_ = 0;
  bool in_place_ = false;
  Sync sync_ = Sync::none;
};

}  // namespace sealbook::file
