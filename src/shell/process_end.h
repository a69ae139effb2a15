// The exit step: how the process ends once the window has closed. Any thread; it never returns.
#pragma once

namespace sealbook::shell {

// Ends the process with `status`, whatever the workers are doing. Exit handlers and static
// destructors are skipped: they would wait for a recognition in progress, or take objects from
// under it. The store lock is taken first (for at most a second), so that no store operation
// is cut short and none starts after it; SQLite's journal keeps each statement whole even
// then. A restore under way stops before its next record and rolls back. An import not yet
// stored stores nothing. The temporary files of writes still under way (an export's, an
// update's staged files) are removed, and no write makes another.
[[noreturn]] void end_process(int status);

}  // namespace sealbook::shell
