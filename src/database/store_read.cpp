#include "database/store_read.h"

#include <thread>

#include "database/sqlite_statement.h"

namespace sealbook {

FileRead::~FileRead() {
  // It wrote nothing: ending it only lets go of the file.
  if (began_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool FileRead::begin() {
  began_ = sqlite::execute(db_, "BEGIN").ok();
  if (!began_) return false;
  auto first = sqlite::Statement::prepare(db_, "SELECT 1 FROM sqlite_master LIMIT 1");
  return first.ok() && first->step().ok();
}

namespace {

// SQLite's own timeout sleeps ever longer between tries and misses the short gaps between a
// long writer's commits; this one looks every millisecond until the deadline.
int retry_until(void* deadline, int) {
  if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline))
    return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

std::optional<FileRead> begin_reader(sqlite3* reader, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  if (wait.count() > 0) {
    sqlite3_busy_handler(reader, &retry_until, &deadline);
  } else {
    sqlite3_busy_timeout(reader, 0);
  }
  FileRead read(reader);
  const bool began = read.begin();
  // The deadline lives on this frame only; the read itself never waits again.
  sqlite3_busy_timeout(reader, 0);
  if (!began) return std::nullopt;
  return read;
}

}  // namespace sealbook
