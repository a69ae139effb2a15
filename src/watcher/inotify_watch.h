// The platform watcher on Linux: inotify on a folder (and, recursively, every folder below it,
// new ones included), feeding an event channel from a reader thread of its own.
// A file counts as created when it is closed after writing or moved into the folder, so a
// file still being copied is never reported half-written. Symlinked folders are not followed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "watcher/watcher_state.h"

namespace sealbook {

struct WatchMessage {
  enum class Kind { Create, Modify, Remove, Error };
  Kind kind = Kind::Create;
  std::vector<std::string> paths;
  std::string error;  // Kind::Error
};

// An unbounded FIFO of watch messages; closed when the platform watcher is released.
class WatchChannel {
 public:
  void push(WatchMessage message);
  void close();
  enum class Wait { Message, Timeout, Closed };
  // Waits up to `timeout` for a message.
  Wait wait_for(std::chrono::milliseconds timeout, WatchMessage& out);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WatchMessage> queue_;
  bool closed_ = false;
};

class InotifyWatch : public PlatformWatch {
 public:
  // "Failed to create watcher: …" on failure.
  static std::variant<std::unique_ptr<InotifyWatch>, std::string> create(
      std::shared_ptr<WatchChannel> channel);
  ~InotifyWatch() override;

  // Registers `folder` (and with `recursive` every folder below it). "Failed to watch path: …".
  std::optional<std::string> add(const std::string& folder, bool recursive);
  // Starts the reader thread; call once, after add().
  void start();

  bool is_alive() const override { return reader_alive_ && (!loop_alive_ || *loop_alive_); }
  // Shared with the watch loop, which clears it when it ends.
  void set_loop_alive_flag(std::shared_ptr<std::atomic<bool>> flag) { loop_alive_ = std::move(flag); }

 private:
  InotifyWatch(int inotify_fd, int wake_fd, std::shared_ptr<WatchChannel> channel);
  std::optional<std::string> add_tree(const std::string& folder, bool is_root,
                                      std::vector<std::string>* found_files);
  void read_loop();
  void handle_events(const char* buffer, size_t length);

  int inotify_fd_;
  int wake_fd_;
  std::shared_ptr<WatchChannel> channel_;
  bool recursive_ = false;
  std::string root_;
  std::thread reader_;
  std::atomic<bool> reader_alive_{true};
  std::shared_ptr<std::atomic<bool>> loop_alive_;
  // Only the reader thread touches these once start() has run.
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder path
  int root_wd_ = -1;
};

}  // namespace sealbook
