#include "app/task_runtime.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace sealbook {
namespace {

using Lane = asio::strand<asio::thread_pool::executor_type>;

asio::thread_pool& pool() {
  // Never destroyed: a worker blocked in a long request must not hold up the process's exit,
  // which joining the pool in a static destructor would do.
  static asio::thread_pool* const instance = new asio::thread_pool(task_worker_count());
  return *instance;
}

// The lanes by name. A strand runs its handlers one at a time in the order they were posted,
// each on whichever worker is free: a waiting lane holds no worker.
class Lanes {
 public:
  // The post happens under the lock, so the lane's order is the order in which callers got here.
  void post(std::string_view name, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(name);
    if (it == lanes_.end()) {
      it = lanes_.emplace(std::string(name), asio::make_strand(pool().get_executor())).first;
    }
    asio::post(it->second, std::move(task));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Lane, std::less<>> lanes_;  // under mutex_
};

Lanes& lanes() {
  static Lanes* const instance = new Lanes();  // never destroyed, as the pool
  return *instance;
}

// One keyed group: a strand per key with tasks, over threads of the group's own. A key's strand
// is dropped when its last task ends; a task posted after that starts a new one, after the
// last has ended.
class KeyedGroup {
 public:
  explicit KeyedGroup(size_t width) : threads_(width) {}

  void post(std::string key, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) {
      it = keys_.emplace(key, Key{asio::make_strand(threads_.get_executor()), 0}).first;
    }
    ++it->second.pending;
    asio::post(it->second.strand, [this, key = std::move(key), task = std::move(task)]() {
      task();
      std::lock_guard lock(mutex_);
      auto done = keys_.find(key);
      if (--done->second.pending == 0) keys_.erase(done);
    });
  }

 private:
  using Strand = asio::strand<asio::thread_pool::executor_type>;
  struct Key {
    Strand strand;
    size_t pending;  // tasks posted and not yet ended
  };
  asio::thread_pool threads_;
  std::mutex mutex_;
  std::map<std::string, Key, std::less<>> keys_;  // under mutex_
};

KeyedGroup& keyed_group(std::string_view name, size_t width) {
  static std::mutex mutex;
  static auto* const groups = new std::map<std::string, KeyedGroup*, std::less<>>();  // as the pool
  std::lock_guard lock(mutex);
  auto it = groups->find(name);
  if (it == groups->end()) it = groups->emplace(std::string(name), new KeyedGroup(width)).first;
  return *it->second;
}

}  // namespace

size_t task_worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void spawn_task(std::function<void()> task) { asio::post(pool(), std::move(task)); }

void spawn_ordered_task(std::string_view lane, std::function<void()> task) {
  lanes().post(lane, std::move(task));
}

void spawn_keyed_task(std::string_view group, size_t width, std::string key,
                      std::function<void()> task) {
  keyed_group(group, width).post(std::move(key), std::move(task));
}

}  // namespace sealbook
