#include "app/task_runtime.h"

#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace sealbook {
namespace {

asio::thread_pool& pool() {
  // Never destroyed: a worker blocked in a long request must not hold up the process's exit,
  // which joining the pool in a static destructor would do.
  static asio::thread_pool* const instance = new asio::thread_pool(task_worker_count());
  return *instance;
}

}  // namespace

size_t task_worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void spawn_task(std::function<void()> task) { asio::post(pool(), std::move(task)); }

}  // namespace sealbook
