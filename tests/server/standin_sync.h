// SyncLedger: the stand-in server's record synchronisation for each account. Every write
// (a pushed record, a deletion, a full sync item, a seeded record) takes the next number of the
// account's change log; a cursor is an opaque text naming the last number a client has seen
// ("1970-01-01T00:00:00.000Z" names the start). A write whose record data (bookkeeping keys
// aside) equals the stored one changes nothing and is not logged. Deleted records stay as
// tombstones so that pulls report them. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::testing {

struct ServerRecord {
  std::string sync_id;
  std::string record_data;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  uint64_t change = 0;  // position in the account's change log
};

struct SyncReply {
  int status = 200;
  std::string body;
};

class SyncLedger {
 public:
  SyncReply pull(const std::string& account, std::string_view cursor, std::string_view limit);
  SyncReply push(const std::string& account, std::string_view body);
  SyncReply full(const std::string& account, std::string_view body);

  // Test set-up and inspection.
  void put(const std::string& account, std::string sync_id, std::string record_data);
  void remove(const std::string& account, const std::string& sync_id);
  // Forgets every record of the account and its change log.
  void clear(const std::string& account);
  std::vector<ServerRecord> records(const std::string& account) const;  // change-log order
  // New records take a sync id of the server's making ("srv-<uuid>") instead of the client's.
  void set_rename_new_ids(bool rename);
  // Runs when a push arrives, before it is applied (a client's change "in flight").
  void set_push_hook(std::function<void()> hook);
  // Runs once a push is applied, before its answer goes out (an answer the client never reads).
  void set_push_stored_hook(std::function<void()> hook);

 private:
  struct Account {
    std::map<std::string, ServerRecord> records;  // by sync id
    uint64_t last_change = 0;
  };
  std::string upsert_locked(Account& account, const std::string& sync_id,
                            const std::string& record_data, bool& created, bool& changed);
  bool remove_locked(Account& account, const std::string& sync_id);

  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  bool rename_new_ids_ = false;
  std::function<void()> push_hook_;
  std::function<void()> push_stored_hook_;
};

}  // namespace sealbook::testing
