// A ReplacingFile is the new content of a file the user named: it is written beside the target
// under a short random name and takes the target's name only in commit(), after its last byte
// is written (and, when it replaces a file, on disk). Until then, and after any failure, the
// target is as it was.
//   ReplacingFile out(path);
//   if (!out.is_open()) return "cannot create: " + std::strerror(out.error());
//   out.write(bytes);
//   if (int e = out.commit()) return "cannot save: " + std::strerror(e);
// One thread at a time; a ReplacingFile left without commit() removes its temporary file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sealbook::file {

class ReplacingFile {
 public:
  // Creates the temporary file in the folder of `target` (a final link followed, so the file it
  // names is the one replaced). An existing target keeps its permission bits. A target that is
  // a folder, or an existing file this process may not write, is refused with the errno the
  // open of the target itself would give. A target that exists and is not a regular file (a
  // device) cannot be renamed over: it is written in place, and commit() only closes it.
  // With `sync_replaced` false nothing is forced to disk (see commit()).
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
  // The path the bytes go to, for a writer that opens files by name itself (in the folder
  // form, a name in that folder).
  const std::string& path() const { return path_; }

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

  void create_temporary(const std::string& folder_path, std::optional<mode_t> mode);
  void sync_folder() const;

  int folder_;  // what target_ and path_ are relative to (borrowed), or AT_FDCWD
  std::string target_;
  std::string path_;  // the temporary file, or the target when it is written in place
  int fd_ = -1;
  int error_ = 0;
  bool in_place_ = false;
  Sync sync_ = Sync::none;
};

}  // namespace sealbook::file
