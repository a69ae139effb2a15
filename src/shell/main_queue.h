// MainQueue carries work from any thread to the main thread, in the order it was posted.
// The platform gives it a wake-up that makes the main thread call run_pending() soon.
// After close(), posts are dropped: workers that finish during shut-down reach nothing.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sealbook::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // `wake` is called (from the posting thread) when the queue turns non-empty.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void post(std::function<void()> task);  // any thread
  void run_pending();                     // main thread only
  void close();
  bool empty() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // under mutex_
  bool closed_ = false;                      // under mutex_
};

}  // namespace sealbook::shell
