// WatcherState is the folder watcher's managed state: whether a folder is watched, which one,
// and how to stop its watch thread. One value per process, made Idle at program start and
// reached only through lock(), which the three watcher commands hold for their whole operation.
// It never holds the watch thread itself (that thread is detached) and no import runs under it.
//
//   auto locked = state.lock();
//   if (!locked) return Answer::error(std::string(WatcherState::kPoisonedText));
//   (*locked)->path = ...;
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace sealbook {

// The registration of one folder with the platform's change notification. Releasing the
// object ends the registration.
class PlatformWatch {
 public:
  virtual ~PlatformWatch() = default;
  // False once the watch has ended on its own (the folder vanished, the watch thread ended),
  // so the status does not report a dead watch as running.
  virtual bool is_alive() const { return true; }
};

// The sending end of a watch thread's stop channel. Releasing it without sending closes the
// channel, which the watch thread does not take as a stop.
class StopSender {
 public:
  virtual ~StopSender() = default;
  // Sends the one stop message; false when the receiving end is already gone.
  virtual bool send() = 0;
};

class WatcherState {
 public:
  // What the lock protects. Idle: all absent, recursive false.
  struct Fields {
    std::unique_ptr<PlatformWatch> watcher;  // present exactly while a watch is registered
    std::unique_ptr<StopSender> stop_sender;
    std::optional<std::filesystem::path> path;  // as the start received it, not normalised
    bool recursive = false;
  };

  // The answer of every watcher command once the lock is poisoned.
  static constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

  // The fields, held under the lock while this lives. An exception that leaves the scope of a
  // Locked poisons the state for the rest of the process.
  class Locked {
   public:
    Fields* operator->() { return &state_->fields_; }
    Fields& operator*() { return state_->fields_; }

    Locked(Locked&& other) noexcept
        : state_(other.state_),
          guard_(std::move(other.guard_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {
      other.state_ = nullptr;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;

    ~Locked() {
      if (state_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        state_->poisoned_ = true;
      }
    }

   private:
    friend class WatcherState;
    explicit Locked(WatcherState& state)
        : state_(&state), guard_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    WatcherState* state_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_at_entry_;
  };

  WatcherState() = default;
  WatcherState(const WatcherState&) = delete;
  WatcherState& operator=(const WatcherState&) = delete;

  // Waits for the lock. nullopt (lock released again) when an earlier holder failed inside.
  std::optional<Locked> lock() {
    Locked locked(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Locked>(std::move(locked));
  }

 private:
  // Below, only under mutex_.
  std::mutex mutex_;
  bool poisoned_ = false;
  Fields fields_;
};

}  // namespace sealbook
