// The list of temporary files that writes in progress have made beside their targets (an
// export's new file, an update's staged files), for the exit step: the process ends without
// running destructors, so a write cut short there would leave its file behind for good. Once
// keep_temporary_list_in() has named a folder, the list is also kept in a file there, so that
// the next start removes what a process that was killed had in flight.
//
//   auto made = file::make_listed_temporary(folder, [&](std::string& name) { return openat(...); });
//   ... write through made.fd ...
//   file::settle_listed_temporary(made.ticket, [&] { return renameat(...) == 0 ? 0 : errno; });
//
// Any thread. One mutex, held for one creation, rename or removal at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sealbook::file {

struct ListedTemporary {
  int fd = -1;          // what `make` returned: -1 with errno saying why nothing was made
  uint64_t ticket = 0;  // its entry in the list; 0 when nothing was made
};

// Runs `make` under the list's lock. It creates one file relative to the folder descriptor
// `folder` (or AT_FDCWD), puts its name in `name` and returns its descriptor (or 0 for a file
// made without one, such as a link), or -1 with errno set. A file made is listed until it is
// settled; `folder` must stay open that long. Once the exit step has run, nothing is made: -1
// with errno ECANCELED.
ListedTemporary make_listed_temporary(int folder, const std::function<int(std::string& name)>& make);

// Runs `settle`, the rename or removal that ends the file's life as a temporary, under the
// lock, and drops the file from the list; returns what `settle` returns. A file that the exit
// step has already removed is not settled: ENOENT.
int settle_listed_temporary(uint64_t ticket, const std::function<int()>& settle);

// The exit step's part: removes every listed file (and this process's list file), and from
// now on makes none. Returns how many were removed.
size_t remove_listed_temporaries();

// The folder, under `data_folder`, that holds one list file per process that keeps its list.
std::string temporary_lists_folder(const std::string& data_folder);

// Keeps this process's list in a file of temporary_lists_folder(data_folder) from now on
// (called once, at start). First clears the list files that ended processes left there: a
// listed file is removed only while the same file (device and inode as made, a regular file of
// this user) is still at its path, so a file of the same name made by anyone else stays, and
// only when `is_temporary_name` takes its name for one the program gives its temporary files.
// A list that names anything else, or has a line its process would not have written, removes
// nothing. A list whose process still runs is left alone, and so is one whose process id a
// running process has; one under process 1 or this process's own id is dropped unread. Nothing
// waits. Returns how many files were removed; a folder that cannot be used keeps the list in
// memory only. `must_wait`, given the whole path of a file that would go, says it must not go
// yet: then nothing of that list goes, and the list stays for a later start to look at again.
// It is asked only of lists that every other check lets through.
size_t keep_temporary_list_in(const std::string& data_folder,
                              const std::function<bool(std::string_view name)>& is_temporary_name,
                              const std::function<bool(const std::string& path)>& must_wait = {});

}  // namespace sealbook::file
