#include "shell/process_end.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "database/store.h"
#include "util/temporary_files.h"

namespace sealbook::shell {

namespace {

// How long the end waits for a store operation in flight to finish.
constexpr std::chrono::milliseconds kStoreSettleLimit{1000};

}  // namespace

[[noreturn]] void end_process(int status) {
  struct Settle {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
  };
  auto settle = std::make_shared<Settle>();
  // A restore holds the lock for the whole backup: asked to, it stops at its next record and
  // rolls back, so the store is left as before it and the wait below stays short.
  stop_restores_for_exit();
  std::thread([settle] {
    auto mark_held = [&settle] {
      std::lock_guard lock(settle->mutex);
      settle->held = true;
      settle->changed.notify_all();
    };
    auto kept = with_store_lock([&](sqlite3*) -> Result<void> {
      mark_held();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the process ends
    });
    (void)kept;
    mark_held();  // the store is not open, or poisoned: nothing to wait for
  }).detach();
  {
    std::unique_lock lock(settle->mutex);
    settle->changed.wait_for(lock, kStoreSettleLimit, [&settle] { return settle->held; });
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // what the skipped exit would have checked
#endif
  // The files of writes still under way would stay beside their targets for good.
  file::remove_listed_temporaries();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace sealbook::shell
