/*
 * Keeps each account's records in memory behind one mutex and answers pull, push and full requests
 * with a status and JSON. push and full check the whole body first, then store through
 * upsert_locked and remove_locked, which give each real change the account's next number; pull
 * returns the records whose number is above the one in the cursor. A record holds only its latest
 * number, so several writes between two pulls show up as one entry. The _locked methods expect the
 * caller to hold mutex_, while hooks run outside it.
 */
#include "server/standin_sync.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "database/record_json.h"
#include "util/crypto.h"
#include "util/time.h"

namespace sealbook::testing {

namespace {

using nlohmann::json;

constexpr std::string_view kStartCursor = "1970-01-01T00:00:00.000Z";
constexpr std::string_view kCursorPrefix = "log~";

std::string cursor_text(uint64_t change) { return std::string(kCursorPrefix) + std::to_string(change); }

// Accepts plain decimal digits only: "12a", "-1", " 5", an empty text and a value beyond 64 bits
// all give nullopt.
std::optional<uint64_t> parse_number(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The start cursor reads as 0, which is below every change number since the first write takes 1.
// "log~7" reads as 7; any other form gives nullopt, which pull turns into a 400.
std::optional<uint64_t> parse_cursor(std::string_view cursor) {
  if (cursor == kStartCursor) return 0;
  if (cursor.substr(0, kCursorPrefix.size()) != kCursorPrefix) return std::nullopt;
  return parse_number(cursor.substr(kCursorPrefix.size()));
}

SyncReply error_reply(int status, std::string_view text) {
  return {status, json{{"error", text}}.dump()};
}

json record_json(const ServerRecord& r) {
  // deleted_at is always present, null for a live record, so full can return tombstones in the
  // same shape.
  return json{{"sync_id", r.sync_id},
              {"record_data", r.record_data},
              {"updated_at", r.updated_at},
              {"deleted_at", r.deleted_at ? json(*r.deleted_at) : json(nullptr)}};
}

// A record's data without the sender's own bookkeeping (ids, times, flags), to tell whether a
// write changes anything.
std::string data_of(const std::string& record_data) {
  // Text that does not parse as a record is compared as it stands, so for such data any difference
  // in bytes counts as a change.
  auto record = parse_fit_test_record(record_data);
  if (!record.ok()) return record_data;
  FitTestRecord r = std::move(record).value();
  r.id.reset();
  r.created_at.reset();
  r.sync_id.reset();
  r.updated_at.reset();
  r.deleted_at.reset();
  r.is_synced.reset();
  return fit_test_record_to_json(r);
}

std::string now_text() { return time_util::format_rfc3339(time_util::now_utc()); }

// One pushed item, checked: all five members of the right types and a matching hash.
struct Item {
  std::string sync_id;
  int64_t local_id = 0;
  std::string record_data;
};

// updated_at has to be a string but is not carried into the Item: the ledger stamps its own time
// on what it stores.
std::optional<Item> read_item(const json& v) {
  if (!v.is_object()) return std::nullopt;
  for (const char* key : {"sync_id", "record_data", "record_hash", "updated_at"}) {
    if (!v.contains(key) || !v[key].is_string()) return std::nullopt;
  }
  if (!v.contains("local_id") || !v["local_id"].is_number_integer()) return std::nullopt;
  Item item{v["sync_id"], v["local_id"].get<int64_t>(), v["record_data"]};
  // The hash covers the exact bytes of record_data as sent, so the same JSON with other spacing
  // needs another hash.
  if (crypto::sha256_hex(item.record_data) != v["record_hash"].get<std::string>()) {
    return std::nullopt;
  }
  return item;
}

// Every entry of a body's "records" array, checked; nullopt when one is not a valid item.
std::optional<std::vector<Item>> read_items(const json& records) {
  // One bad entry rejects the whole batch. Callers run this before they touch the account, so a
  // 400 leaves nothing half stored.
  std::vector<Item> items;
  for (const auto& v : records) {
    auto item = read_item(v);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

// Stores one record and returns the id it is kept under, which differs from sync_id when a new
// record is renamed. The caller must hold mutex_.
std::string SyncLedger::upsert_locked(Account& account, const std::string& sync_id,
                                      const std::string& record_data, bool& created,
                                      bool& changed) {
  auto it = account.records.find(sync_id);
  // Writing to a tombstone counts as creating: the record comes back to life under its old id,
  // without a rename, and even with equal data it takes a new change number.
  created = it == account.records.end() || it->second.deleted_at.has_value();
  changed = true;
  std::string id = sync_id;
  if (it == account.records.end() && rename_new_ids_) id = "srv-" + crypto::uuid_v4();
  ServerRecord& r = account.records[id];
  // created is tested first because a fresh entry has no data to compare and a tombstone must be
  // revived. Returning here keeps the old change number and time, so pulls do not report the
  // record again.
  if (!created && data_of(r.record_data) == data_of(record_data)) {
    changed = false;
    return id;
  }
  r.sync_id = id;
  r.record_data = record_data;
  r.updated_at = now_text();
  r.deleted_at.reset();
  // Moves the record to the end of the log. If it was change 2 and the account stands at 5, it
  // becomes 6 and nothing is left at 2.
  r.change = ++account.last_change;
  return id;
}

// An unknown or already deleted id returns false and takes no number, so repeating a deletion does
// not make pulls report it twice.
bool SyncLedger::remove_locked(Account& account, const std::string& sync_id) {
  auto it = account.records.find(sync_id);
  if (it == account.records.end() || it->second.deleted_at) return false;
  it->second.deleted_at = now_text();
  it->second.updated_at = *it->second.deleted_at;
  it->second.change = ++account.last_change;
  return true;
}

SyncReply SyncLedger::pull(const std::string& name, std::string_view cursor,
                           std::string_view limit_text) {
  auto from = parse_cursor(cursor);
  if (!from) return error_reply(400, "Invalid cursor");
  auto limit = parse_number(limit_text);
  // Limits from 1 to 1000 pass. Zero is refused because such a page could never move the cursor
  // on.
  if (!limit || *limit == 0 || *limit > 1000) return error_reply(400, "Invalid limit");

  std::lock_guard lock(mutex_);
  Account& account = accounts_[name];
  std::vector<const ServerRecord*> changes;
  for (const auto& [id, r] : account.records) {
    if (r.change > *from) changes.push_back(&r);
  }
  // The map is ordered by sync id, so the changes must be sorted by number before the page is cut;
  // otherwise the cursor could skip changes that were left out.
  std::sort(changes.begin(), changes.end(),
            [](const auto* a, const auto* b) { return a->change < b->change; });
  bool has_more = changes.size() > *limit;
  if (has_more) changes.resize(*limit);
  json records = json::array();
  json deleted = json::array();
  // With changes 3, 5 and 8, cursor "log~3" and limit 1, the page holds 5, has_more is true and
  // the new cursor is "log~5". With nothing new the number stays as it came, and the start cursor
  // comes back as "log~0".
  uint64_t last = *from;
  for (const auto* r : changes) {
    if (r->deleted_at) {
      deleted.push_back(r->sync_id);
    } else {
      records.push_back(record_json(*r));
    }
    last = r->change;
  }
  json answer = {{"records", records},
                 {"cursor", cursor_text(last)},
                 {"deleted", deleted},
                 {"has_more", has_more}};
  return {200, answer.dump()};
}

SyncReply SyncLedger::push(const std::string& name, std::string_view body) {
  std::function<void()> hook;
  {
    // The hook is copied under the lock but called after it is released: mutex_ is not recursive,
    // so a hook that calls put or remove would otherwise deadlock. It runs before the body is
    // parsed, hence also for a push that ends in a 400.
    std::lock_guard lock(mutex_);
    hook = push_hook_;
  }
  if (hook) hook();

  json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("records") ||
      !request["records"].is_array() || !request.contains("deleted") ||
      !request["deleted"].is_array()) {
    return error_reply(400, "Invalid request body");
  }
  auto items = read_items(request["records"]);
  if (!items) return error_reply(400, "Invalid record");
  json synced = json::array();
  int64_t deleted_count = 0;
  {
    std::lock_guard lock(mutex_);
    Account& account = accounts_[name];
    for (const auto& item : *items) {
      bool created = false, changed = false;
      std::string id = upsert_locked(account, item.sync_id, item.record_data, created, changed);
      synced.push_back({{"sync_id", id},
                        {"local_id", item.local_id},
                        {"status", created ? "created" : "updated"}});
    }
    // Deletions come after the records, so an id in both lists ends as a tombstone. Entries that
    // are not strings, are unknown or are already deleted are passed over and not counted.
    for (const auto& v : request["deleted"]) {
      if (v.is_string() && remove_locked(account, v.get<std::string>())) ++deleted_count;
    }
    hook = push_stored_hook_;
  }
  if (hook) hook();
  return {200, json{{"synced", synced}, {"deleted_count", deleted_count}}.dump()};
}

SyncReply SyncLedger::full(const std::string& name, std::string_view body) {
  json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("records") ||
      !request["records"].is_array()) {
    return error_reply(400, "Invalid request body");
  }
  auto items = read_items(request["records"]);
  if (!items) return error_reply(400, "Invalid record");
  std::lock_guard lock(mutex_);
  Account& account = accounts_[name];
  // Takes the same path as a push, but without hooks, and the body needs no "deleted" list.
  for (const auto& item : *items) {
    bool created = false, changed = false;
    (void)upsert_locked(account, item.sync_id, item.record_data, created, changed);
  }
  std::vector<const ServerRecord*> all;
  for (const auto& [id, r] : account.records) all.push_back(&r);
  std::sort(all.begin(), all.end(),
            [](const auto* a, const auto* b) { return a->change < b->change; });
  json records = json::array();
  for (const auto* r : all) records.push_back(record_json(*r));  // tombstones included
  // The records and the cursor are read under one lock, so a pull from this cursor reports only
  // later writes.
  return {200, json{{"records", records}, {"cursor", cursor_text(account.last_change)}}.dump()};
}

// Does not compare data as upsert_locked does: seeding the same text again still takes a new
// number, and pulls report it again. It also revives a tombstone and never renames the id.
void SyncLedger::put(const std::string& name, std::string sync_id, std::string record_data) {
  std::lock_guard lock(mutex_);
  Account& account = accounts_[name];
  ServerRecord& r = account.records[sync_id];
  r.sync_id = std::move(sync_id);
  r.record_data = std::move(record_data);
  r.updated_at = now_text();
  r.deleted_at.reset();
  r.change = ++account.last_change;
}

void SyncLedger::remove(const std::string& name, const std::string& sync_id) {
  std::lock_guard lock(mutex_);
  (void)remove_locked(accounts_[name], sync_id);
}

// Numbering starts again at 1 afterwards, so an old cursor such as "log~5" hides the first five
// new changes.
void SyncLedger::clear(const std::string& name) {
  std::lock_guard lock(mutex_);
  accounts_.erase(name);
}

// Returns copies, tombstones included, which stay valid after the lock is released. An unknown
// account gives an empty list and is not created.
std::vector<ServerRecord> SyncLedger::records(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<ServerRecord> out;
  auto it = accounts_.find(name);
  if (it == accounts_.end()) return out;
  for (const auto& [id, r] : it->second.records) out.push_back(r);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.change < b.change; });
  return out;
}

void SyncLedger::set_rename_new_ids(bool rename) {
  std::lock_guard lock(mutex_);
  rename_new_ids_ = rename;
}

void SyncLedger::set_push_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  push_hook_ = std::move(hook);
}

void SyncLedger::set_push_stored_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  push_stored_hook_ = std::move(hook);
}

}  // namespace sealbook::testing
