#include "database/store_read.h"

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

std::optional<FileRead> begin_reader(sqlite3* reader) {
  sqlite3_busy_timeout(reader, 0);
  FileRead read(reader);
  if (!read.begin()) return std::nullopt;
  return read;
}

}  // namespace sealbook
