/*
 * Hands tasks to one draining thread; the mutex is released before a wake-up or task runs, so
 * either may call back into the queue.
 */
#include "shell/main_queue.h"

namespace sealbook::shell {

void MainQueue::post(std::function<void()> task) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (was_empty && wake_) wake_();
}

void MainQueue::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void MainQueue::close() {
  // Declared before the lock, so dropped tasks are destroyed after it is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

}  // namespace sealbook::shell
