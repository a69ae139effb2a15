// One window per data folder: the desktop program's claim on the folder, made before it opens a
// window. The first program on a folder holds the lock on sealbook_window.lock beside the store
// for as long as it runs; a later start finds it held, asks the first to bring its window
// forward (program_start.cpp, over the session bus under window_application_id), and ends.
// The test host and sealbook-invoke make no claim: their syncs take turns on the sync lock.
// Main thread, during start.
//
//   auto claim = claim_window(*folder);
//   if (claim.role == WindowClaim::Role::second) { ...bring the first forward...; return 0; }
#pragma once

#include <string>
#include <string_view>

#include "util/file_lock.h"

namespace sealbook::shell {

// The line of a second start that could not reach the first window.
inline constexpr std::string_view kAlreadyRunningText = "Sealbook is already running";

struct WindowClaim {
  enum class Role {
    first,      // this process holds the folder's window lock
    second,     // another process holds it
    unguarded,  // the lock file cannot be opened: the start goes on and meets the folder itself
  };
  Role role = Role::unguarded;
  file::FileLock lock;         // held while first; keep it for the program's whole run
                               // (unguarded: its failure() says why)
  std::string application_id;  // the first window's name on the session bus
};

// Claims `data_folder` (the store's folder) for this process's window; never waits.
WindowClaim claim_window(const std::string& data_folder);

// "<identifier>.d<32 hex digits>", the digits from the SHA-256 of the folder's resolved path:
// the same for every spelling of one folder (links, "..", a trailing "/."), different for
// another folder, and a valid GApplication id.
std::string window_application_id(const std::string& data_folder);

}  // namespace sealbook::shell
