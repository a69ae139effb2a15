// An AppHandle for tests: records emitted events, owns one WatcherState.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace sealbook::test_support
