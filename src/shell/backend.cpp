#include "shell/backend.h"

#include <cstdlib>

#include "database/store.h"
#include "shell/updater.h"
#include "util/replacing_file.h"
#include "util/temporary_files.h"
#include "watcher/watcher_state.h"

namespace sealbook::shell {

namespace {

std::string env_folder(const char* xdg, const char* home_relative) {
  const char* v = std::getenv(xdg);
  if (v != nullptr && *v != '\0') return v;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/" + home_relative;
  return ".";
}

class OwnedState : public ManagedState {
 public:
  WatcherState& watcher_state() override { return state_; }

 private:
  WatcherState state_;
};

}  // namespace

std::unique_ptr<ManagedState> make_managed_state() {
  return std::make_unique<OwnedState>();
}

std::string user_data_folder() {
  return env_folder("XDG_DATA_HOME", ".local/share");
}
std::string user_config_folder() {
  return env_folder("XDG_CONFIG_HOME", ".config");
}
std::string user_cache_folder() {
  return env_folder("XDG_CACHE_HOME", ".cache");
}

bool is_own_temporary_name(std::string_view name) {
  return file::is_replacing_temporary_name(name) || is_update_staging_name(name);
}

Result<void> open_record_store() {
  auto opened = init_database();
  if (!opened.ok()) return opened.error();
  // What a killed run was writing goes now; what this run writes is listed beside the store.
  if (auto folder = open_store_folder()) file::keep_temporary_list_in(*folder, is_own_temporary_name);
  return ok_result();
}

}  // namespace sealbook::shell
