// Reads of the store's file that hold one committed state for several statements, on the
// store's connection or on a read-only connection of their own. Internal to src/database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/app_error.h"
#include "database/store.h"

namespace sealbook {

// One read of the store's file on one connection, from begin() until the object goes: BEGIN
// and a first read, after which the connection holds the file's shared lock, and connections
// whose reads begin while it is held all see one state of the store (the commit protocol,
// store.h).
class FileRead {
 public:
  explicit FileRead(sqlite3* db) : db_(db) {}
  FileRead(FileRead&& other) noexcept
      : db_(other.db_),
        began_(std::exchange(other.began_, false)),
        counted_(std::exchange(other.counted_, false)) {}
  FileRead& operator=(FileRead&&) = delete;
  ~FileRead();

  // Whether the connection now holds the file. Even when it does not (the first read failed),
  // every statement until the end runs in the one transaction begun here, if it could be.
  bool begin();
  // Counts the read among the program's reads that hold the file (a read on a connection of
  // its own, which a commit of the store's connection waits for) until it ends.
  void count_as_holding_file();

 private:
  sqlite3* db_;
  bool began_ = false;
  bool counted_ = false;
};

// Begins a read on `reader`, a read-only connection to the store's file (admitted -> holding in
// the commit protocol, store.h): from then on it sees one committed state of the store, and no
// other connection commits until the read ends. A busy file is tried again for as long as the
// store's connection keeps committing, and for up to `wait` after the last commit it began: a
// long writer such as the CSV import has the file only while it commits a batch. Readers that
// begin while a read of the store's connection holds the file pass no wait: a writer then
// waits for that read, so the file stays busy until they give up. While a commit of the
// store's connection is under way the read waits for it, whatever `wait`. A read that begins
// counts as holding the file until it ends.
// Nothing when the read could not begin: busy for `wait` without a commit, or a journal left
// by a killed writer (at once: a read-only connection cannot roll it back).
std::optional<FileRead> begin_reader(sqlite3* reader,
                                     std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// How long read_beside_store's reader waits for the file after the store's last commit before
// it falls back to the store's connection: the busy timeout of every statement of the store.
inline constexpr std::chrono::milliseconds kReaderBeginWait{kBusyTimeoutMs};

// Runs work(sqlite3*) -> Result<T> in one read of the store's file on a read-only connection
// of its own, without the store's lock, so that it neither waits for the store operations in
// progress nor holds up those that come while it reads. Every statement of the work sees the
// one committed state in which the read began. When the reader cannot begin (a journal left
// by a killed writer, a writer that keeps the file for kReaderBeginWait without committing),
// the store's connection reads first, under the lock: it rolls the journal back, and the
// reader begins while it holds the file.
// When no reader opens, or it still cannot begin, the work runs on the store's connection
// inside that read, under the lock for its whole run, as any store operation does. Store not
// open or its lock poisoned: the store-unavailable error, and the work does not run.
template <typename Fn>
auto read_beside_store(Fn&& work) -> std::invoke_result_t<Fn&, sqlite3*> {
  using Answer = std::invoke_result_t<Fn&, sqlite3*>;
  RecordStore& store = RecordStore::instance();
  auto reader = open_store_reader();
  std::optional<FileRead> reader_read;
  // Counted from before the read begins: a writer that sees it puts its commit off, so the
  // read does not wait for that commit either.
  RecordStore::ReadBeside counted(store);
  if (reader.ok() && !store.is_poisoned()) {
    // A commit under way waits only for the reads that hold the file already.
    store.pass_read_gate();
    if (auto read = begin_reader(reader->get(), kReaderBeginWait)) {
      reader_read.emplace(std::move(*read));
    }
  }
  if (!reader_read) {
    std::optional<Answer> on_store;
    auto begun = store.run([&](sqlite3* db) -> Result<void> {
      FileRead store_read(db);
      const bool holds_file = store_read.begin();
      if (holds_file && reader.ok()) {
        if (auto read = begin_reader(reader->get())) reader_read.emplace(std::move(*read));
      }
      if (!reader_read) on_store.emplace(work(db));
      return ok_result();
    });
    if (!begun.ok()) return std::move(begun).error();
    if (on_store) return std::move(*on_store);
  }
  return work(reader->get());
}

}  // namespace sealbook
