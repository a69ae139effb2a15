// Record synchronisation with the vendor server: the pull of one page of server changes, the
// push of local changes, the full exchange, the sync cycle and its status. Nothing here keeps
// state in memory: the cursor, the last sync time and the switch live in the store's sync_state,
// the per-record bookkeeping in the record columns (database/store.h). Any command thread may
// call these; each store operation takes the store's lock for itself, none is held across a
// request. One pull, push, full sync or cycle runs at a time, in the process and across the
// processes on one data folder (each exchange holds the lock on sealbook_sync.lock beside the
// store's file): a second call waits for the running one, then runs on the state it left. A
// signed-out call answers "Not logged in" without waiting; a call that finds another process
// syncing the folder for a minute gives up with a text saying so.
//
//   auto status = sync_now(record_store_session());
//   if (!status.ok()) return Answer::error(status.error());
//   return Answer::value(sync_status_json(*status));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command.h"
#include "database/record.h"
#include "server/answer_reader.h"
#include "server/server_result.h"
#include "server/session_store.h"

namespace sealbook::server {

// ---- Wire types ----

// One record as the server keeps it. `record_data` is a record's JSON text.
struct ServerSyncedRecord {
  std::string sync_id;
  std::string record_data;
  std::string updated_at;
  std::optional<std::string> deleted_at;  // set: the server deleted it
};

// The answer to one pull page.
struct SyncPullResponse {
  std::vector<ServerSyncedRecord> records;
  std::string cursor;
  std::vector<std::string> deleted;  // sync ids to remove here
  bool has_more = false;
};

// The result of sync_pull and sync_full.
struct SyncPullResult {
  uint64_t pulled_count = 0;   // no local row had the sync id (inserted, or an exact duplicate)
  uint64_t updated_count = 0;  // written over the row holding the sync id
  uint64_t deleted_count = 0;  // entries of `deleted` processed
  std::string cursor;
  bool has_more = false;
};

// One record sent to the server, in the order of its JSON members.
struct SyncPushItem {
  std::string sync_id;  // own, or a fresh v4 UUID
  int64_t local_id = 0;
  std::string record_data;
  std::string record_hash;  // sha256_hex(record_data)
  std::string updated_at;   // own, or now in RFC 3339
};

struct SyncedResultItem {
  std::string sync_id;
  std::optional<int64_t> local_id;
  std::string status;
};

struct SyncPushResponse {
  std::vector<SyncedResultItem> synced;
  int64_t deleted_count = 0;
};

struct SyncPushResult {
  int64_t pushed_count = 0;
  int64_t created_count = 0;
  int64_t updated_count = 0;
  int64_t conflict_count = 0;
  int64_t deleted_count = 0;  // the answer's, plus the rows purged here (saturated)
};

struct SyncFullResponse {
  std::vector<ServerSyncedRecord> records;
  std::string cursor;
};

struct SyncStatus {
  bool enabled = true;
  std::optional<std::string> last_sync_time;
  int64_t pending_changes = 0;  // is_synced 0, soft-deleted included
  int64_t synced_count = 0;     // live and synced
  int64_t total_count = 0;      // live
};

bool read_answer_value(const AnswerJson& v, ServerSyncedRecord& out);
bool read_answer_value(const AnswerJson& v, SyncPullResponse& out);
bool read_answer_value(const AnswerJson& v, SyncedResultItem& out);
bool read_answer_value(const AnswerJson& v, SyncPushResponse& out);
bool read_answer_value(const AnswerJson& v, SyncFullResponse& out);

// Request bodies, compact, members in declaration order:
// {"records":[items],"deleted":[ids]} and {"records":[items]}.
std::string sync_push_body(const std::vector<SyncPushItem>& records,
                           const std::vector<std::string>& deleted);
std::string sync_full_body(const std::vector<SyncPushItem>& records);

// Command answers, keys in declaration order.
Json sync_pull_result_json(const SyncPullResult& result);
Json sync_push_result_json(const SyncPushResult& result);
Json sync_status_json(const SyncStatus& status);

// ---- Pull (one page) ----

// The record JSON text read with the store's reader, or "Failed to parse record: <why> at line
// L column C".
ServerResult<FitTestRecord> parse_record_json(std::string_view text);

// Writes one page into the store: records (skipping those the server marks deleted) inserted or
// written over the row with their sync id, or over a local copy of the record that has no sync
// id yet (same duplicate key: db_apply_server_records), counted as pulled; a record the server
// holds twice (under the sync id of a row here too) is made one, the other id going out as a
// deletion with the next push (but this device's own
// unchanged copy of a row deleted here and not yet pushed leaves the row deleted; it still counts
// as updated), then the deletions, then the cursor and the last sync time. The rows are written in
// transactions of at most 1,000 (db_apply_server_records); a failure leaves the rows written before
// it, and the cursor as it was, so the page is fetched again in full.
ServerResult<SyncPullResult> apply_pulled_records(const SyncPullResponse& page);

// GET /api/sync/pull?cursor=<stored>&limit=100 through the authorised procedure (fallback
// "Pull failed"), then apply_pulled_records.
ServerResult<SyncPullResult> pull_changes(SessionStore& session);

// ---- Push ----

// The item for a record: its JSON, hash, own sync id or a new v4 UUID, own updated_at or now,
// local id (0 without one). Nothing when the record cannot be written as JSON.
std::optional<SyncPushItem> build_push_item(const FitTestRecord& record);

// The deletions a push sent: local id -> the sync id that went out in `deleted`.
using SentDeletions = std::unordered_map<int64_t, std::string>;

// Marks each answered record synced under the server's sync id when it is live or its deletion
// is among `sent` (a row deleted while the push was in flight keeps its pending deletion),
// purges the confirmed deletions, stamps the last sync time. The marks are written in
// transactions of at most 1,000 rows (db_mark_pushed_records_synced); a failing mark ends the
// apply with its text, and the rows it leaves pending keep the server's sync ids.
ServerResult<SyncPushResult> apply_push_results(const SyncPushResponse& answer,
                                                const SentDeletions& sent = {});

// Sends every pending live record and the sync ids of pending deletions in one POST
// /api/sync/push (fallback "Push failed"; also with nothing pending), then apply_push_results.
// A record without a sync id is given one, stored before the request goes out, so that a push
// whose answer is lost sends it again under the same id. A record that takes the sync id of a
// server record the store remembers (db_take_known_sync_ids) and holds nothing that record
// lacks is that record's copy: it is marked synced and not sent, so no older value goes over
// the server's. Before a record takes a remembered sync id, the server's records are read from
// the start, and what the server no longer holds is forgotten (db_settle_with_server): a
// record the server lost is pushed as a new one.
ServerResult<SyncPushResult> push_changes(SessionStore& session);

// ---- Full sync, cycle, status ----

// Writes a full sync answer into the store by sync id (never deleting; an element the server
// marks deleted is skipped), then stores its cursor and the last sync time. deleted_count 0,
// has_more false.
ServerResult<SyncPullResult> apply_full_sync_records(const SyncFullResponse& answer);

// Sends every live record in one POST /api/sync/full (fallback "Full sync failed") and applies
// the answer. As with the push, a record without a sync id is given one, stored before the
// request goes out, so the answer's copy of it updates its row instead of arriving as a second
// record, and the next push sends it under the id the server already holds.
ServerResult<SyncPullResult> sync_full(SessionStore& session);

// Counts and sync_state keys as the page shows them.
ServerResult<SyncStatus> compute_sync_status();

// Pulls pages while the server says more follow, pushes, then answers the status. Unless the
// pages began at the start, or the device believes the server holds nothing, the server's
// records are then read from the start (the cursor unchanged), since no page from a cursor
// tells of records the server lost (wiped, or restored to an older state): the device is
// settled with that reading (db_settle_with_server), so a row counted synced whose record the
// server lost is pushed again, the book forgets it, and a pending deletion whose sync id the
// server holds no live record of is ended (its row removed, nothing sent). When a pending
// deletion carries a sync id the server never confirmed, that reading also writes the rows
// holding the server's records. No cycle answers while a row it counts synced is absent from
// the server it read. The first failure ends the cycle with its text; pages applied before it
// stay.
ServerResult<SyncStatus> sync_now(SessionStore& session);

// Tests only: how long an exchange waits for another process's sync of the data folder (0: the
// usual minute), and a call made once per exchange when it finds that sync running.
void set_sync_lock_wait_for_testing(std::chrono::milliseconds limit,
                                    std::function<void()> on_busy = {});

}  // namespace sealbook::server
