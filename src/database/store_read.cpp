#include "database/store_read.h"

#include <thread>

#include "database/sqlite_statement.h"

namespace sealbook {

FileRead::~FileRead() {
  // It wrote nothing: ending it only lets go of the file.
  if (began_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (counted_) RecordStore::instance().count_read_holding_file(-1);
}

void FileRead::count_as_holding_file() {
  if (counted_) return;
  counted_ = true;
  RecordStore::instance().count_read_holding_file(1);
}

bool FileRead::begin() {
  began_ = sqlite::execute(db_, "BEGIN").ok();
  if (!began_) return false;
  auto first = sqlite::Statement::prepare(db_, "SELECT 1 FROM sqlite_master LIMIT 1");
  return first.ok() && first->step().ok();
}

namespace {

struct Waiting {
  std::chrono::milliseconds wait;
  uint64_t commits;  // the store connection's count when last looked at
  std::chrono::steady_clock::time_point deadline;
};

// SQLite's own timeout sleeps ever longer between tries and misses the short gaps between a
// long writer's commits; this one looks every millisecond. Each commit the store's connection
// begins moves the deadline: a writer that keeps committing lets go of the file each time.
int retry_while_committing(void* state, int) {
  auto& waiting = *static_cast<Waiting*>(state);
  const auto now = std::chrono::steady_clock::now();
  const RecordStore& store = RecordStore::instance();
  const uint64_t commits = store.commits();
  if (commits != waiting.commits || store.commit_under_way()) {
    waiting.commits = commits;
    waiting.deadline = now + waiting.wait;
  }
  if (now >= waiting.deadline) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

std::optional<FileRead> begin_reader(sqlite3* reader, std::chrono::milliseconds wait) {
  Waiting waiting{wait, RecordStore::instance().commits(), std::chrono::steady_clock::now() + wait};
  if (wait.count() > 0) {
    sqlite3_busy_handler(reader, &retry_while_committing, &waiting);
  } else {
    sqlite3_busy_timeout(reader, 0);
  }
  FileRead read(reader);
  const bool began = read.begin();
  // `waiting` lives on this frame only; the read itself never waits again.
  sqlite3_busy_timeout(reader, 0);
  if (!began) return std::nullopt;
  read.count_as_holding_file();
  return read;
}

}  // namespace sealbook
