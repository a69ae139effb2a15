// The task runtime: one process-wide pool of worker threads, one per processor, on which the
// commands run. The pool is made by the first task; nothing is made before it.
// Any thread may start tasks. Plain tasks run in no defined order, any number at the same time;
// the tasks of one ordered lane run one at a time, in the order they were handed over.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sealbook {

// Hands `task` to a worker and returns at once. The task must not let an exception escape:
// the runtime does not catch it (the dispatcher wraps every command so that none can).
void spawn_task(std::function<void()> task);

// Hands `task` to the ordered lane named `lane` and returns at once. It starts after every task
// handed to that lane before it has ended, and no other task of the lane runs beside it. "Before"
// is the order of the calls: calls from one thread keep their order; calls from several threads
// are ordered by whichever took the lane first. Tasks of other lanes and plain tasks run beside
// it on the same pool. A lane is made on first use and lives for the process.
// REQUIRES: `lane` is not empty; `task` lets no exception escape (as for spawn_task).
void spawn_ordered_task(std::string_view lane, std::function<void()> task);

// Hands `task` to the lane `key` of the keyed group `group` and returns at once. The tasks of
// one key run one at a time in the order handed over (as in an ordered lane); tasks of other
// keys run beside them, at most `width` at once, on `width` threads of the group's own, so a
// task that waits long holds none of the pool's workers. The group is made on first use with
// the width given then; a key's lane lives while it has tasks.
// REQUIRES: `width` > 0; `task` lets no exception escape (as for spawn_task).
void spawn_keyed_task(std::string_view group, size_t width, std::string key,
                      std::function<void()> task);

// How many workers the pool has (or will have): one per processor, at least one.
size_t task_worker_count();

}  // namespace sealbook
