// The task runtime: one process-wide pool of worker threads, one per processor, on which the
// commands run. The pool is made by the first task; nothing is made before it.
// Any thread may start tasks. Tasks run in no defined order, any number at the same time.
#pragma once

#include <cstddef>
#include <functional>

namespace sealbook {

// Hands `task` to a worker and returns at once. The task must not let an exception escape:
// the runtime does not catch it (the dispatcher wraps every command so that none can).
void spawn_task(std::function<void()> task);

// How many workers the pool has (or will have): one per processor, at least one.
size_t task_worker_count();

}  // namespace sealbook
