// Readers and writers of the sync wire types (sync.h).
#include "database/record_json.h"
#include "server/sync.h"

namespace sealbook::server {

namespace {

template <typename T>
bool read_array(const AnswerJson* v, std::vector<T>& out) {
  if (v == nullptr || !v->is_array()) return false;
  out.clear();
  out.reserve(v->size());
  for (const auto& element : *v) {
    T item{};
    if (!read_answer_value(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_string_array(const AnswerJson* v, std::vector<std::string>& out) {
  if (v == nullptr || !v->is_array()) return false;
  out.clear();
  out.reserve(v->size());
  for (const auto& element : *v) {
    std::string s;
    if (!read_string(&element, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

// The texts come from record_to_json's checked fields, so they are valid UTF-8 and the record
// writer's escapes make them JSON.
void append_item(std::string& out, const SyncPushItem& item) {
  out += "{\"sync_id\":";
  append_json_string(out, item.sync_id);
  out += ",\"local_id\":";
  out += std::to_string(item.local_id);
  out += ",\"record_data\":";
  append_json_string(out, item.record_data);
  out += ",\"record_hash\":";
  append_json_string(out, item.record_hash);
  out += ",\"updated_at\":";
  append_json_string(out, item.updated_at);
  out += '}';
}

void append_items(std::string& out, const std::vector<SyncPushItem>& records) {
  out += '[';
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_item(out, records[i]);
  }
  out += ']';
}

}  // namespace

bool read_answer_value(const AnswerJson& v, ServerSyncedRecord& out) {
  auto f = AnswerFields::open(v, {"sync_id", "record_data", "updated_at", "deleted_at"});
  return f && read_string(f->at(0), out.sync_id) && read_string(f->at(1), out.record_data) &&
         read_string(f->at(2), out.updated_at) && read_opt_string(f->at(3), out.deleted_at);
}

bool read_answer_value(const AnswerJson& v, SyncPullResponse& out) {
  auto f = AnswerFields::open(v, {"records", "cursor", "deleted", "has_more"});
  return f && read_array(f->at(0), out.records) && read_string(f->at(1), out.cursor) &&
         read_string_array(f->at(2), out.deleted) && read_bool(f->at(3), out.has_more);
}

bool read_answer_value(const AnswerJson& v, SyncedResultItem& out) {
  auto f = AnswerFields::open(v, {"sync_id", "local_id", "status"});
  return f && read_string(f->at(0), out.sync_id) && read_opt_i64(f->at(1), out.local_id) &&
         read_string(f->at(2), out.status);
}

bool read_answer_value(const AnswerJson& v, SyncPushResponse& out) {
  auto f = AnswerFields::open(v, {"synced", "deleted_count"});
  return f && read_array(f->at(0), out.synced) && read_i64(f->at(1), out.deleted_count);
}

bool read_answer_value(const AnswerJson& v, SyncFullResponse& out) {
  auto f = AnswerFields::open(v, {"records", "cursor"});
  return f && read_array(f->at(0), out.records) && read_string(f->at(1), out.cursor);
}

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

Json sync_status_json(const SyncStatus& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["last_sync_time"] = s.last_sync_time ? Json(*s.last_sync_time) : Json(nullptr);
  j["pending_changes"] = s.pending_changes;
  j["synced_count"] = s.synced_count;
  j["total_count"] = s.total_count;
  return j;
}

}  // namespace sealbook::server
