// The pull, push, full sync, cycle and status of sync.h.
#include "server/sync.h"

#include <filesystem>
#include <limits>
#include <mutex>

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

// Two exchanges at once would each send the same unsynced record under its own fresh sync id,
// leaving a copy on the server; so the process runs one pull, push, full sync or cycle at a
// time, and a second one waits for the first.
std::mutex sync_mutex;

// The same between processes on one data folder (two windows, a window and a tool): each
// exchange holds the lock on this file beside the store's for its whole run.
constexpr std::string_view kSyncLockFileName = "sealbook_sync.lock";

// Runs `exchange` in this process's turn and then the data folder's. The process's turn comes
// first, so at most one thread of a process waits on the file and the others wait in the
// mutex; nothing else is held meanwhile (store operations take the store's lock later, each
// for itself). Without an open store there is nothing to share and no file to lock.
template <typename Exchange>
auto one_exchange_at_a_time(Exchange&& exchange) -> decltype(exchange()) {
  std::lock_guard in_process(sync_mutex);
  file::FileLock across_processes;
  if (auto folder = open_database_folder()) {
    auto path = (std::filesystem::path(*folder) / kSyncLockFileName).string();
    across_processes = file::FileLock::acquire(path);
    if (!across_processes) {
      return error_text("Failed to lock the sync: " + across_processes.failure());
    }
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

// Writes one server record over the row holding its sync id, or inserts it (an exact duplicate
// of a stored row is not inserted). Counts it as updated or pulled.
ServerResult<void> apply_server_record(const ServerSyncedRecord& element, SyncPullResult& counts) {
  auto record = parse_record_json(element.record_data);
  if (!record.ok()) return error_text(record.error());
  auto existing = db_find_record_by_sync_id(element.sync_id);
  if (!existing.ok()) return error_text(existing.error().message());
  if (existing->has_value()) {
    if (!is_own_echo_of_pending_deletion(**existing, *record)) {
      auto written = db_update_record_from_server(element.sync_id, *record, element.updated_at);
      if (!written.ok()) return error_text(written.error().message());
    }
    ++counts.updated_count;
  } else {
    auto inserted = db_insert_pulled_record(*record, element.sync_id, element.updated_at);
    if (!inserted.ok()) return error_text(inserted.error().message());
    ++counts.pulled_count;
  }
  return ServerResult<void>::success();
}

// The cursor, then last_sync_time: the page or full answer is now applied completely.
ServerResult<void> store_cursor_and_stamp(const std::string& cursor) {
  auto saved = save_sync_cursor_text(cursor);
  if (!saved.ok()) return error_text(saved.error());
  auto stamped = stamp_last_sync_time_text();
  if (!stamped.ok()) return error_text(stamped.error());
  return ServerResult<void>::success();
}

}  // namespace

ServerResult<FitTestRecord> parse_record_json(std::string_view text) {
  auto record = parse_fit_test_record(text);
  if (!record.ok()) return error_text("Failed to parse record: " + record.error().text());
  return std::move(record).value();
}

ServerResult<SyncPullResult> apply_pulled_records(const SyncPullResponse& page) {
  SyncPullResult counts;
  for (const auto& element : page.records) {
    if (element.deleted_at) continue;  // deleted on the server: its sync id comes in `deleted`
    auto applied = apply_server_record(element, counts);
    if (!applied.ok()) return error_text(applied.error());
  }
  for (const auto& sync_id : page.deleted) {
    auto removed = db_delete_by_sync_id(sync_id);
    if (!removed.ok()) return error_text(removed.error().message());
    ++counts.deleted_count;
  }
  auto stored = store_cursor_and_stamp(page.cursor);
  if (!stored.ok()) return error_text(stored.error());
  counts.cursor = page.cursor;
  counts.has_more = page.has_more;
  return counts;
}

static ServerResult<SyncPullResult> pull_page(SessionStore& session) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  auto cursor = load_sync_cursor_text();
  if (!cursor.ok()) return error_text(cursor.error());

  // The repeat after a refresh reads the cursor again: another sync may have moved it.
  bool first_attempt = true;
  std::string first_cursor = std::move(*cursor);
  auto make_request = [&]() -> ServerResult<HttpRequest> {
    std::string at;
    if (first_attempt) {
      first_attempt = false;
      at = first_cursor;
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
  auto page = authorized_request<SyncPullResponse>(client, session, make_request, "Pull failed");
  if (!page.ok()) return error_text(page.error());
  return apply_pulled_records(*page);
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

static ServerResult<SyncPushResult> push_pending(SessionStore& session) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  auto pending = db_get_unsynced_records();
  if (!pending.ok()) return error_text(pending.error().message());
  auto deletions = db_get_deleted_unsynced_records();
  if (!deletions.ok()) return error_text(deletions.error().message());

  std::vector<SyncPushItem> items;
  items.reserve(pending->size());
  for (const auto& record : *pending) {
    if (record.deleted_at) continue;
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
  for (const auto& element : answer.records) {
    // Writing it would bring a deleted record back to life.
    if (element.deleted_at) continue;
    auto applied = apply_server_record(element, counts);
    if (!applied.ok()) return error_text(applied.error());
  }
  auto stored = store_cursor_and_stamp(answer.cursor);
  if (!stored.ok()) return error_text(stored.error());
  counts.cursor = answer.cursor;
  counts.has_more = false;
  return counts;
}

static ServerResult<SyncPullResult> full_exchange(SessionStore& session) {
  auto token = require_access_token(session);
  if (!token.ok()) return error_text(token.error());
  auto records = db_get_all_records();
  if (!records.ok()) return error_text(records.error().message());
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
  return one_exchange_at_a_time([&] { return pull_page(session); });
}

ServerResult<SyncPushResult> push_changes(SessionStore& session) {
  return one_exchange_at_a_time([&] { return push_pending(session); });
}

ServerResult<SyncPullResult> sync_full(SessionStore& session) {
  return one_exchange_at_a_time([&] { return full_exchange(session); });
}

ServerResult<SyncStatus> sync_now(SessionStore& session) {
  return one_exchange_at_a_time([&]() -> ServerResult<SyncStatus> {
    for (;;) {
      auto page = pull_page(session);
      if (!page.ok()) return error_text(page.error());
      if (!page->has_more) break;
    }
    auto pushed = push_pending(session);
    if (!pushed.ok()) return error_text(pushed.error());
    return compute_sync_status();
  });
}

}  // namespace sealbook::server
