// What the shell takes from the backend at start: the managed WatcherState and the opening of the
// record store. Kept in one place so that program start and the test host start the same way.
// Main thread, during start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "app/dispatch.h"

namespace sealbook::shell {

// The managed state the shell lends to the commands: one WatcherState, no watch running.
class ManagedState {
 public:
  virtual ~ManagedState() = default;
  virtual WatcherState& watcher_state() = 0;
};
std::unique_ptr<ManagedState> make_managed_state();

// Opens the record store once (init_database), then keeps the list of temporary files in
// flight in the store's folder, first removing those a killed run left (temporary_files.h).
Result<void> open_record_store();

// The names the program gives the temporary files it lists (temporary_files.h): a replacing
// write's (replacing_file.h) and an update's staged files (updater.h). The start removes
// nothing of any other name.
bool is_own_temporary_name(std::string_view name);
// Of those, the files that must not go yet: an update's old files' links while the old set must
// stay in their folder (updater.h, old_set_must_stay).
bool must_keep_temporary_for_now(const std::string& path);

// $XDG_DATA_HOME, else $HOME/.local/share, else the current folder; likewise for the config
// ($XDG_CONFIG_HOME, ~/.config) and cache ($XDG_CACHE_HOME, ~/.cache) folders.
std::string user_data_folder();
std::string user_config_folder();
std::string user_cache_folder();

}  // namespace sealbook::shell
