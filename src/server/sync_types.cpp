// Readers and writers of the sync wire types (sync.h).
#include "database/record_json.h"
#include "server/sync.h"

namespace sealbook::server {

namespace {

// The texts come from record_to_json's checked fields, so they are valid UTF-8 and the record
// writer's escapes make them JSON.
void append_item(std::string& out, const SyncPushItem& item) {
  // append_json_string has to write the surrounding quotes as well as the escapes, since only the
  // key and colon are added here.
  out += "{\"sync_id\":";
  append_json_string(out, item.sync_id);
  out += ",\"local_id\":";
  out += std::to_string(item.local_id);
  out += ",\"record_data\":";
  // The record is already JSON text and goes out as a string, so its quotes are escaped once more:
  // {"a":1} is sent as "{\"a\":1}". The hash below is of the text before this escaping, so it
  // matches the decoded string, not the bytes in the body.
  append_json_string(out, item.record_data);
  out += ",\"record_hash\":";
  append_json_string(out, item.record_hash);
  out += ",\"updated_at\":";
  append_json_string(out, item.updated_at);
  out += '}';
}

// An empty list still gives [], so the member that holds it stays valid JSON.
void append_items(std::string& out, const std::vector<SyncPushItem>& records) {
  out += '[';
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_item(out, records[i]);
  }
  out += ']';
}

}  // namespace

// record_data is kept as text here and is not parsed, so a malformed record inside it does not
// show at this step.
bool read_answer_value(const AnswerJson& v, ServerSyncedRecord& out) {
  return read_members(v, member("sync_id", out.sync_id), member("record_data", out.record_data),
                      member("updated_at", out.updated_at), member("deleted_at", out.deleted_at));
}

bool read_answer_value(const AnswerJson& v, SyncPullResponse& out) {
  return read_members(v, member("records", out.records), member("cursor", out.cursor),
                      member("deleted", out.deleted), member("has_more", out.has_more));
}

bool read_answer_value(const AnswerJson& v, SyncedResultItem& out) {
  return read_members(v, member("sync_id", out.sync_id), member("local_id", out.local_id),
                      member("status", out.status));
}

bool read_answer_value(const AnswerJson& v, SyncPushResponse& out) {
  return read_members(v, member("synced", out.synced), member("deleted_count", out.deleted_count));
}

bool read_answer_value(const AnswerJson& v, SyncFullResponse& out) {
  return read_members(v, member("records", out.records), member("cursor", out.cursor));
}

// With nothing to send the body is {"records":[],"deleted":[]}; both members are present even when
// empty, which a push with nothing pending relies on.
std::string sync_push_body(const std::vector<SyncPushItem>& records,
                           const std::vector<std::string>& deleted) {
  std::string out = "{\"records\":";
  append_items(out, records);
  out += ",\"deleted\":[";
  for (size_t i = 0; i < deleted.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, deleted[i]);
  }
  out += "]}";
  return out;
}

// There is no deleted member, so pending deletions do not travel with a full sync.
std::string sync_full_body(const std::vector<SyncPushItem>& records) {
  std::string out = "{\"records\":";
  append_items(out, records);
  out += '}';
  return out;
}

Json sync_pull_result_json(const SyncPullResult& r) {
  Json j = Json::object();
  j["pulled_count"] = r.pulled_count;
  j["updated_count"] = r.updated_count;
  j["deleted_count"] = r.deleted_count;
  j["cursor"] = r.cursor;
  j["has_more"] = r.has_more;
  return j;
}

Json sync_push_result_json(const SyncPushResult& r) {
  Json j = Json::object();
  j["pushed_count"] = r.pushed_count;
  j["created_count"] = r.created_count;
  j["updated_count"] = r.updated_count;
  j["conflict_count"] = r.conflict_count;
  j["deleted_count"] = r.deleted_count;
  return j;
}

// The three counts need not add up, because pending_changes includes soft-deleted rows and
// total_count does not: three live synced rows and one pending deletion give 1, 3 and 3.
Json sync_status_json(const SyncStatus& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  // Without a stored time the key is still written, as null, so the set of keys stays the same.
  j["last_sync_time"] = s.last_sync_time ? Json(*s.last_sync_time) : Json(nullptr);
  j["pending_changes"] = s.pending_changes;
  j["synced_count"] = s.synced_count;
  j["total_count"] = s.total_count;
  return j;
}

}  // namespace sealbook::server
