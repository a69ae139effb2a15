// The pull, push, full sync, cycle and status of sync.h.
#include "server/sync.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "database/record_json.h"
#include "database/store.h"
#include "server/authorized.h"
#include "server/record_payload.h"
#include "util/crypto.h"
#include "util/file_lock.h"
#include "util/time.h"

namespace sealbook::server {

namespace {

constexpr std::string_view kPullPageLimit = "100";

// Two exchanges at once would each read the same pending records and send them twice; so one
// pull, push, full sync or cycle runs at a time on a data folder, and a second one waits for the
// first. The commands run in one ordered lane, so within the program none waits; between
// processes (two windows, a window and a tool), and between the threads of a test, each
// exchange holds the lock on this file beside the store's for its whole run.
constexpr std::string_view kSyncLockFileName = "sealbook_sync.lock";
constexpr std::string_view kOtherProcessSyncing =
    "Another Sealbook process is syncing this data folder; try again when it has finished";

// How long an exchange waits for another process's, and how often it looks. A sync that
// outlasts the wait is stuck or far too slow for this one to queue behind it.
constexpr auto kDefaultLockWait = std::chrono::seconds(60);
constexpr auto kLockPoll = std::chrono::milliseconds(25);

std::mutex wait_settings_mutex;
std::chrono::milliseconds lock_wait_limit = kDefaultLockWait;  // under wait_settings_mutex
std::function<void()> on_lock_busy;                            // under wait_settings_mutex

// The data folder's sync lock, waited for up to the limit. Busy all along: the other process's
// text.
ServerResult<file::FileLock> lock_data_folder(const std::string& folder) {
  const auto path = (std::filesystem::path(folder) / kSyncLockFileName).string();
  std::chrono::milliseconds limit;
  std::function<void()> busy_observer;
  {
    std::lock_guard settings(wait_settings_mutex);
    limit = lock_wait_limit;
    busy_observer = on_lock_busy;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool told = false;
  for (;;) {
    auto lock = file::FileLock::try_acquire(path);
    if (lock.held()) return lock;
    if (lock.state() == file::FileLock::State::failed) {
      return error_text("Failed to lock the sync: " + lock.failure());
    }
    if (!told && busy_observer) busy_observer();
    told = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return error_text(std::string(kOtherProcessSyncing));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, deadline - now));
  }
}

// Runs `exchange` in the data folder's turn, once the session is known to be signed in: a
// signed-out call answers at once, whoever is syncing. Nothing else is held meanwhile (store
// operations take the store's lock later, each for itself). Without an open store there is
// nothing to share and no file to lock.
template <typename Exchange>
auto one_exchange_at_a_time(SessionStore& session, Exchange&& exchange) -> decltype(exchange()) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  file::FileLock across_processes;
  if (auto folder = open_store_folder()) {
    auto locked = lock_data_folder(*folder);
    if (!locked.ok()) return error_text(locked.error());
    across_processes = std::move(*locked);
  }
  return exchange();
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// The server sending back this device's own copy of a row deleted here and not yet pushed:
// writing it would bring the record back and the deletion would never be sent. A copy that
// differs is another device's edit, and the server wins.
bool is_own_echo_of_pending_deletion(const FitTestRecord& local, const FitTestRecord& server) {
  return local.deleted_at.has_value() && local.is_synced.value_or(0) == 0 &&
         same_data_fields(local, server);
}

// Writes the records of a page or a full answer (skipping those the server marks deleted) by
// their sync ids, in the store's batched transactions, and counts them as updated or pulled;
// then the end of the page (deletions, cursor, last sync time), when given, with the last of
// them. A record
// that cannot be read ends the apply with its text once the ones before it are written, and the
// page's end is not written.
ServerResult<void> apply_server_records(const std::vector<ServerSyncedRecord>& elements,
                                        std::optional<PageEnd> page_end, SyncPullResult& counts,
                                        UnheldRecords unheld = UnheldRecords::insert) {
  std::vector<FitTestRecord> records;
  records.reserve(elements.size());
  std::vector<ServerWrite> writes;
  writes.reserve(elements.size());
  std::optional<std::string> unreadable;
  for (const auto& element : elements) {
    if (element.deleted_at) continue;  // deleted on the server: its sync id comes in `deleted`
    auto record = parse_record_json(element.record_data);
    if (!record.ok()) {
      unreadable = record.error();
      break;
    }
    records.push_back(std::move(record).value());
  }
  size_t at = 0;
  for (const auto& element : elements) {
    if (at == records.size()) break;
    if (element.deleted_at) continue;
    writes.push_back(ServerWrite{&element.sync_id, &records[at++], &element.updated_at});
  }
  std::vector<ServerWriteOutcome> outcomes;
  outcomes.reserve(writes.size());
  if (page_end) page_end->last_sync_time = time_util::format_rfc3339(time_util::now_utc());
  auto written = db_apply_server_records(writes, is_own_echo_of_pending_deletion, outcomes,
                                         unreadable || !page_end ? nullptr : &*page_end, unheld);
  for (auto outcome : outcomes) {
    if (outcome == ServerWriteOutcome::updated || outcome == ServerWriteOutcome::kept) {
      ++counts.updated_count;
    } else {
      ++counts.pulled_count;
    }
  }
  if (!written.ok()) return error_text(written.error().message());
  if (unreadable) return error_text(*unreadable);
  return ServerResult<void>::success();
}

}  // namespace

void set_sync_lock_wait_for_testing(std::chrono::milliseconds limit,
                                    std::function<void()> on_busy) {
  std::lock_guard settings(wait_settings_mutex);
  lock_wait_limit = limit.count() > 0 ? limit : kDefaultLockWait;
  on_lock_busy = std::move(on_busy);
}

ServerResult<FitTestRecord> parse_record_json(std::string_view text) {
  auto record = parse_fit_test_record(text);
  if (!record.ok()) return error_text("Failed to parse record: " + record.error().text());
  return std::move(record).value();
}

namespace {

ServerResult<SyncPullResult> apply_page(const SyncPullResponse& page) {
  SyncPullResult counts;
  auto applied = apply_server_records(page.records, PageEnd{page.deleted, page.cursor, {}}, counts);
  if (!applied.ok()) return error_text(applied.error());
  counts.deleted_count = page.deleted.size();
  counts.cursor = page.cursor;
  counts.has_more = page.has_more;
  return counts;
}

// One page of the server's records from `cursor`. With `stored_cursor`, the repeat after a
// refresh reads the stored cursor again: another sync may have moved it.
ServerResult<SyncPullResponse> fetch_page(SessionStore& session, std::string cursor,
                                          bool stored_cursor) {
  bool first_attempt = true;
  auto make_request = [&]() -> ServerResult<HttpRequest> {
    std::string at;
    if (first_attempt || !stored_cursor) {
      first_attempt = false;
      at = cursor;
    } else {
      auto again = load_sync_cursor_text();
      if (!again.ok()) return error_text(again.error());
      at = std::move(*again);
    }
    HttpRequest request;
    request.method = "GET";
    request.path = "/api/sync/pull";
    request.query = {{"cursor", std::move(at)}, {"limit", std::string(kPullPageLimit)}};
    return request;
  };
  HttpClient client;
  return authorized_request<SyncPullResponse>(client, session, make_request, "Pull failed");
}

}  // namespace

ServerResult<SyncPullResult> apply_pulled_records(const SyncPullResponse& page) {
  return apply_page(page);
}

// What a reading of the server's pages from the start showed: the sync ids of the records it
// holds live and of those it lists as deleted, the later page deciding.
struct ServerHoldings {
  std::unordered_set<std::string> live;
  std::unordered_set<std::string> deleted;

  void add(const SyncPullResponse& page) {
    for (const auto& element : page.records) {
      if (element.deleted_at) {
        gone(element.sync_id);
      } else {
        deleted.erase(element.sync_id);
        live.insert(element.sync_id);
      }
    }
    for (const auto& sync_id : page.deleted) gone(sync_id);
  }

 private:
  void gone(const std::string& sync_id) {
    live.erase(sync_id);
    deleted.insert(sync_id);
  }
};

// One page from the stored cursor. `seen`, when given, learns what the page showed;
// `from_start`, when given, says whether the page was asked for from the start.
static ServerResult<SyncPullResult> pull_page(SessionStore& session,
                                              ServerHoldings* seen = nullptr,
                                              bool* from_start = nullptr) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  auto cursor = load_sync_cursor_text();
  if (!cursor.ok()) return error_text(cursor.error());
  if (from_start) *from_start = *cursor == kDefaultSyncCursor;
  auto page = fetch_page(session, std::move(*cursor), true);
  if (!page.ok()) return error_text(page.error());
  if (seen) seen->add(*page);
  return apply_page(*page);
}

// Every page from the stored cursor, until the server says none follows. `complete` says
// whether they began at the start, and so are the whole of what the server holds, which `seen`
// then holds.
static ServerResult<void> pull_pages(SessionStore& session, ServerHoldings& seen,
                                     bool& complete) {
  complete = false;
  bool first = true;
  for (;;) {
    auto page = pull_page(session, first || complete ? &seen : nullptr, first ? &complete : nullptr);
    if (!page.ok()) return error_text(page.error());
    first = false;
    if (!page->has_more) return ServerResult<void>::success();
  }
}

// Reads the server's records from the start only to learn what it holds, into `seen`; the
// cursor stays where it is. With `bring_rows_up_to_date`, rows holding the records are written
// with them and the rest is only noted (nothing is stored as a new row: a record a Clear
// removed stays away); without it, the reading writes nothing.
static ServerResult<void> read_server_from_start(SessionStore& session, ServerHoldings& seen,
                                                 bool bring_rows_up_to_date) {
  std::string cursor(kDefaultSyncCursor);
  for (;;) {
    auto token = require_access_token(session);
    if (!token.ok()) return error_text(token.error());
    auto page = fetch_page(session, cursor, false);
    if (!page.ok()) return error_text(page.error());
    seen.add(*page);
    if (bring_rows_up_to_date) {
      SyncPullResult counts;
      auto applied =
          apply_server_records(page->records, std::nullopt, counts, UnheldRecords::note_only);
      if (!applied.ok()) return error_text(applied.error());
      std::vector<std::string> gone = page->deleted;
      for (const auto& element : page->records) {
        if (element.deleted_at) gone.push_back(element.sync_id);
      }
      if (auto noted = db_note_server_records({}, gone); !noted.ok()) {
        return error_text(noted.error().message());
      }
    }
    if (!page->has_more) return ServerResult<void>::success();
    cursor = page->cursor;
  }
}

// What the device believes of the server, made to agree with a complete reading of it: the
// book forgets what the server no longer holds, a row counted synced whose record the server
// lost goes back to be pushed, and a pending deletion of a record the server does not hold
// ends (nothing is left to tell it).
static ServerResult<void> settle_with_server(const ServerHoldings& seen) {
  auto settled = db_settle_with_server(seen.live, seen.deleted);
  if (!settled.ok()) return error_text(settled.error().message());
  auto finished = db_finish_deletions_not_on_server(seen.live);
  if (!finished.ok()) return error_text(finished.error().message());
  return ServerResult<void>::success();
}

// The pull of a cycle: every page from the stored cursor, then, unless those pages began at
// the start, a reading of the whole of the server's records: the device's rows and its book
// may hold records the server lost (wiped, or restored to an older state), which no page from
// the cursor reports. A Clear or a replacing restore asks for nothing more: what they removed
// stays away (the server keeps it). When a pending deletion carries a sync id the server never
// confirmed, or rows never synced were deleted here, the reading also writes the rows holding
// the server's records, so that a copy deleted here takes the server's id; then the rows deleted
// before their first sync have met every server record and are forgotten.
static ServerResult<void> pull_for_cycle(SessionStore& session) {
  auto local_deletions = db_local_deletions_mark();
  if (!local_deletions.ok()) return error_text(local_deletions.error().message());
  ServerHoldings seen;
  bool complete = false;
  if (auto pulled = pull_pages(session, seen, complete); !pulled.ok()) return pulled;
  if (!complete) {
    auto believed = db_believes_server_holds_records();
    if (!believed.ok()) return error_text(believed.error().message());
    auto unconfirmed = db_has_unconfirmed_deletions();
    if (!unconfirmed.ok()) return error_text(unconfirmed.error().message());
    const bool compare_rows = *unconfirmed || *local_deletions > 0;
    if (*believed || compare_rows) {
      seen = ServerHoldings();
      if (auto read = read_server_from_start(session, seen, compare_rows); !read.ok()) return read;
      complete = true;
    }
  }
  if (complete) {
    if (auto settled = settle_with_server(seen); !settled.ok()) return settled;
  }
  // Every row deleted here before its first sync has met the whole of the server's records.
  auto forgotten = db_forget_local_deletions(*local_deletions);
  if (!forgotten.ok()) return error_text(forgotten.error().message());
  return ServerResult<void>::success();
}

namespace {

SyncPushItem item_from_json(const FitTestRecord& record, std::string json) {
  SyncPushItem item;
  item.record_hash = sha256_hex(json);
  item.record_data = std::move(json);
  item.sync_id = record.sync_id ? *record.sync_id : crypto::uuid_v4();
  item.updated_at =
      record.updated_at ? *record.updated_at : time_util::format_rfc3339(time_util::now_utc());
  item.local_id = record.id.value_or(0);
  return item;
}

// A sync id made for a record that has none is stored before the request that sends it goes
// out, and the record goes out under it: should the answer be lost (a failed request, a killed
// process), the next exchange sends the record under the same id and the server updates its copy
// instead of keeping a second one; and a full sync answer that echoes the record finds its row.
// A live row that did not take its id is gone or was given one meanwhile: it is dropped from
// `records`, and the next exchange sends it as it is then.
ServerResult<void> store_new_sync_ids(std::vector<FitTestRecord>& records) {
  std::vector<NewSyncId> new_ids;
  for (const auto& record : records) {
    if (!record.deleted_at && !record.sync_id && record.id) {
      new_ids.push_back(NewSyncId{*record.id, crypto::uuid_v4()});
    }
  }
  if (new_ids.empty()) return ServerResult<void>::success();
  auto taken = db_store_new_sync_ids(new_ids);
  if (!taken.ok()) return error_text(taken.error().message());
  std::unordered_map<int64_t, std::string> stored_ids;
  for (size_t i = 0; i < new_ids.size(); ++i) {
    if ((*taken)[i]) stored_ids.emplace(new_ids[i].id, std::move(new_ids[i].sync_id));
  }
  new_ids.clear();
  std::erase_if(records, [&](FitTestRecord& record) {
    if (record.deleted_at || record.sync_id || !record.id) return false;
    auto it = stored_ids.find(*record.id);
    if (it == stored_ids.end()) return true;
    record.sync_id = std::move(it->second);
    return false;
  });
  return ServerResult<void>::success();
}

}  // namespace

std::optional<SyncPushItem> build_push_item(const FitTestRecord& record) {
  auto json = record_to_json(record);
  if (!json.ok()) return std::nullopt;
  return item_from_json(record, std::move(*json));
}

ServerResult<SyncPushResult> apply_push_results(const SyncPushResponse& answer,
                                                const SentDeletions& sent) {
  SyncPushResult result;
  std::vector<PushedMark> marks;
  marks.reserve(answer.synced.size());
  for (const auto& entry : answer.synced) {
    if (entry.local_id) {
      // A row deleted while the push was in flight keeps its pending deletion; one whose
      // deletion went out with this push is confirmed and purged below.
      PushedMark& mark = marks.emplace_back(PushedMark{*entry.local_id, entry.sync_id, std::nullopt});
      if (auto it = sent.find(*entry.local_id); it != sent.end()) mark.sent_deletion = it->second;
    }
    ++result.pushed_count;
    if (entry.status == "created") {
      ++result.created_count;
    } else if (entry.status == "updated") {
      ++result.updated_count;
    } else if (entry.status == "conflict") {
      ++result.conflict_count;
    }
  }
  if (auto marked = db_mark_pushed_records_synced(marks); !marked.ok()) {
    return error_text(marked.error().message());
  }
  auto purged = db_purge_synced_deletions();
  if (!purged.ok()) return error_text(purged.error().message());
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t purged_count = *purged > kMax ? std::numeric_limits<int64_t>::max()
                                        : static_cast<int64_t>(*purged);
  result.deleted_count = saturating_add(answer.deleted_count, purged_count);
  auto stamped = stamp_last_sync_time_text();
  if (!stamped.ok()) return error_text(stamped.error());
  return result;
}

// `server_read`: the cycle has just settled the device with a complete reading of the server.
static ServerResult<SyncPushResult> push_pending(SessionStore& session, bool server_read) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  if (!server_read) {
    // A row takes a remembered sync id, and may count as synced, only once the book agrees
    // with what the server holds now.
    auto named = db_book_names_pending_rows();
    if (!named.ok()) return error_text(named.error().message());
    if (*named) {
      ServerHoldings seen;
      if (auto read = read_server_from_start(session, seen, false); !read.ok()) {
        return error_text(read.error());
      }
      if (auto settled = settle_with_server(seen); !settled.ok()) return error_text(settled.error());
    }
  }
  auto pending = db_get_unsynced_records();
  if (!pending.ok()) return error_text(pending.error().message());
  auto deletions = db_get_deleted_unsynced_records();
  if (!deletions.ok()) return error_text(deletions.error().message());

  if (auto known = db_take_known_sync_ids(*pending); !known.ok()) {
    return error_text(known.error().message());
  }
  if (auto given = store_new_sync_ids(*pending); !given.ok()) return error_text(given.error());

  std::vector<SyncPushItem> items;
  items.reserve(pending->size());
  for (const auto& record : *pending) {
    // A row that took the server's copy of its record has nothing of its own to send.
    if (record.deleted_at || record.is_synced.value_or(0) == 1) continue;
    auto json = record_to_json(record);
    if (!json.ok()) return error_text(json.error());
    items.push_back(item_from_json(record, std::move(*json)));
  }
  pending->clear();
  pending->shrink_to_fit();
  std::vector<std::string> deleted;
  SentDeletions sent;
  for (const auto& record : *deletions) {
    if (!record.sync_id) continue;
    deleted.push_back(*record.sync_id);
    if (record.id) sent.emplace(*record.id, *record.sync_id);
  }

  // Built once: the repeat after a refresh sends the same items and sync ids.
  auto make_request = fixed_request("POST", "/api/sync/push", sync_push_body(items, deleted));
  items.clear();
  items.shrink_to_fit();
  HttpClient client;
  auto answer = authorized_request<SyncPushResponse>(client, session, make_request, "Push failed");
  if (!answer.ok()) return error_text(answer.error());
  return apply_push_results(*answer, sent);
}

ServerResult<SyncPullResult> apply_full_sync_records(const SyncFullResponse& answer) {
  SyncPullResult counts;
  // An element the server marks deleted is skipped: writing it would bring a deleted record back
  // to life.
  auto applied = apply_server_records(answer.records, PageEnd{{}, answer.cursor, {}}, counts);
  if (!applied.ok()) return error_text(applied.error());
  counts.cursor = answer.cursor;
  counts.has_more = false;
  return counts;
}

static ServerResult<SyncPullResult> full_exchange(SessionStore& session) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  auto records = db_get_all_records();
  if (!records.ok()) return error_text(records.error().message());
  if (auto known = db_take_known_sync_ids(*records); !known.ok()) {
    return error_text(known.error().message());
  }
  if (auto given = store_new_sync_ids(*records); !given.ok()) return error_text(given.error());
  std::vector<SyncPushItem> items;
  items.reserve(records->size());
  for (const auto& record : *records) {
    if (auto item = build_push_item(record)) items.push_back(std::move(*item));
  }
  records->clear();
  auto make_request = fixed_request("POST", "/api/sync/full", sync_full_body(items));
  items.clear();
  HttpClient client;
  auto answer =
      authorized_request<SyncFullResponse>(client, session, make_request, "Full sync failed");
  if (!answer.ok()) return error_text(answer.error());
  return apply_full_sync_records(*answer);
}

ServerResult<SyncStatus> compute_sync_status() {
  SyncStatus status;
  auto pending = db_count_unsynced_records();
  if (!pending.ok()) return error_text(pending.error().message());
  status.pending_changes = *pending;
  auto synced = db_count_synced_records();
  if (!synced.ok()) return error_text(synced.error().message());
  status.synced_count = *synced;
  auto total = db_count_records();
  if (!total.ok()) return error_text(total.error().message());
  status.total_count = *total;
  auto enabled = db_load_sync_enabled();
  if (!enabled.ok()) return error_text(enabled.error().message());
  status.enabled = !enabled->has_value() || **enabled == "true";
  auto last = db_load_last_sync_time();
  if (!last.ok()) return error_text(last.error().message());
  status.last_sync_time = std::move(*last);
  return status;
}

ServerResult<SyncPullResult> pull_changes(SessionStore& session) {
  return one_exchange_at_a_time(session, [&] { return pull_page(session); });
}

ServerResult<SyncPushResult> push_changes(SessionStore& session) {
  return one_exchange_at_a_time(session, [&] { return push_pending(session, false); });
}

ServerResult<SyncPullResult> sync_full(SessionStore& session) {
  return one_exchange_at_a_time(session, [&] { return full_exchange(session); });
}

ServerResult<SyncStatus> sync_now(SessionStore& session) {
  return one_exchange_at_a_time(session, [&]() -> ServerResult<SyncStatus> {
    if (auto pulled = pull_for_cycle(session); !pulled.ok()) return error_text(pulled.error());
    auto pushed = push_pending(session, true);
    if (!pushed.ok()) return error_text(pushed.error());
    return compute_sync_status();
  });
}

}  // namespace sealbook::server
