#include "shell/backend.h"

#include <sys/stat.h>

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

bool must_keep_temporary_for_now(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  struct stat info {};
  // A link already gone (put back, or removed by an install) keeps nothing.
  if (!is_old_file_link_name(std::string_view(path).substr(slash + 1)) ||
      ::lstat(path.c_str(), &info) != 0) {
    return false;
  }
  return old_set_must_stay(slash == 0 ? "/" : path.substr(0, slash));
}

Result<void> open_record_store() {
  auto opened = init_database();
  if (!opened.ok()) return opened.error();
  // What a killed run was writing goes now (an update's old files only once their folder's
  // engine and library match); what this run writes is listed beside the store.
  if (auto folder = open_store_folder())
    file::keep_temporary_list_in(*folder, is_own_temporary_name, must_keep_temporary_for_now);
  return ok_result();
}

}  // namespace sealbook::shell
