// An AppHandle for tests (records emitted events, owns one WatcherState), and the call of one
// command through the command table on it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "watcher/watcher_state.h"

namespace sealbook::test_support {

class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  WatcherState& watcher_state() override { return watcher_state_; }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  WatcherState watcher_state_;
};

// Runs command `id` from the table on `args`, as the dispatcher does. REQUIRES: `id` is registered.
inline Answer call_command(CommandId id, Json args, AppHandle& app) {
  Payload payload = std::move(args);
  CommandArgs reader(command_name(id), payload);
  return (*command_table().find(id))(reader, app);
}

}  // namespace sealbook::test_support
