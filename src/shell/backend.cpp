#include "shell/backend.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#if __has_include("watcher/watcher_state.h")
#include "watcher/watcher_state.h"
#define SEALBOOK_HAS_WATCHER_STATE 1
#endif
#if __has_include("database/store.h")
#include "database/store.h"
#define SEALBOOK_HAS_STORE 1
#endif

namespace sealbook::shell {

namespace {

std::string env_folder(const char* xdg, const char* home_relative) {
  const char* v = std::getenv(xdg);
  if (v != nullptr && *v != '\0') return v;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/" + home_relative;
  return ".";
}

#ifdef SEALBOOK_HAS_WATCHER_STATE
class OwnedState : public ManagedState {
 public:
  WatcherState& watcher_state() override { return state_; }

 private:
  WatcherState state_;
};
#else
// Until the folder watcher's state is in the tree no command can ask for it.
class OwnedState : public ManagedState {
 public:
  WatcherState& watcher_state() override {
    std::fputs("WatcherState is not part of this build\n", stderr);
    std::abort();
  }
};
#endif

}  // namespace

std::unique_ptr<ManagedState> make_managed_state() { return std::make_unique<OwnedState>(); }

std::string user_data_folder() { return env_folder("XDG_DATA_HOME", ".local/share"); }
std::string user_config_folder() { return env_folder("XDG_CONFIG_HOME", ".config"); }
std::string user_cache_folder() { return env_folder("XDG_CACHE_HOME", ".cache"); }

Result<void> open_record_store() {
#ifdef SEALBOOK_HAS_STORE
  auto opened = init_database();
  if (!opened.ok()) return opened.error();
  return ok_result();
#else
  // Until the store is in the tree: the data folder is all that start can check.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(user_data_folder()) / "Sealbook", ec);
  if (ec) return AppError::io(IoError::from_errno(ec.value()));
  return ok_result();
#endif
}

}  // namespace sealbook::shell
