/*
 * Runs the cloud backup commands: each builds a request, sends it through the authorised exchange
 * and turns the answer into a value for the caller. The readers at the top define the accepted
 * answer shapes, and the JSON writers produce the matching objects for output. Most commands rely
 * on the shared typed request; download and delete take the raw answer instead, because a backup's
 * text is passed on unparsed and a deletion needs only the status. Each command makes its own
 * client and passes the store on for the tokens.
 */
#include "server/backup_cloud.h"

#include "server/authorized.h"
#include "server/backup_file.h"
#include "server/server_config.h"
#include "util/text.h"

namespace sealbook::server {

// The order of the members is part of the format, because an answer given as an array is matched
// by position. Adding or moving one changes which arrays are accepted.
bool read_answer_value(const AnswerJson& v, BackupInfo& out) {
  return read_members(v, member("id", out.id), member("filename", out.filename),
                      member("file_size", out.file_size), member("record_count", out.record_count),
                      member("checksum", out.checksum), member("backup_type", out.backup_type),
                      member("created_at", out.created_at));
}

// Each list entry goes through the BackupInfo reader above, so an entry lacking a required member
// fails the whole list, not just that entry.
bool read_answer_value(const AnswerJson& v, BackupListResponse& out) {
  return read_members(v, member("backups", out.backups), member("total", out.total));
}

// In an object a missing last_backup_at reads as none. In the array form its slot must still be
// there, as null, because the length has to equal the number of keys.
bool read_answer_value(const AnswerJson& v, BackupStatusResponse& out) {
  return read_members(v, member("backup_pending", out.backup_pending),
                      member("schedule_enabled", out.schedule_enabled),
                      member("last_backup_at", out.last_backup_at),
                      member("total_backups", out.total_backups));
}

bool read_answer_value(const AnswerJson& v, ScheduleResponse& out) {
  return read_members(v, member("enabled", out.enabled), member("frequency", out.frequency),
                      member("last_backup_at", out.last_backup_at),
                      member("next_backup_at", out.next_backup_at),
                      member("backup_pending", out.backup_pending));
}

bool read_answer_value(const AnswerJson& v, ScheduleUpdateResponse& out) {
  return read_members(v, member("success", out.success), member("schedule", out.schedule));
}

// The nested backup is read by the BackupInfo overload, so an upload answer without a readable
// backup is a parse failure even when the status is 2xx.
bool read_answer_value(const AnswerJson& v, BackupUploadResponse& out) {
  return read_members(v, member("success", out.success), member("backup", out.backup),
                      member("deleted_old_backups", out.deleted_old_backups));
}

namespace {

// None becomes JSON null, not a left-out key, so the objects built below have the same keys
// whether or not a time is known.
Json opt_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}


}  // namespace

Json backup_info_json(const BackupInfo& info) {
  Json out = Json::object();
  out["id"] = info.id;
  out["filename"] = info.filename;
  out["file_size"] = info.file_size;
  out["record_count"] = info.record_count;
  out["checksum"] = info.checksum;
  out["backup_type"] = info.backup_type;
  out["created_at"] = info.created_at;
  return out;
}

Json backup_status_json(const BackupStatusResponse& status) {
  Json out = Json::object();
  out["backup_pending"] = status.backup_pending;
  out["schedule_enabled"] = status.schedule_enabled;
  out["last_backup_at"] = opt_text(status.last_backup_at);
  out["total_backups"] = status.total_backups;
  return out;
}

Json schedule_json(const ScheduleResponse& schedule) {
  Json out = Json::object();
  out["enabled"] = schedule.enabled;
  out["frequency"] = schedule.frequency;
  out["last_backup_at"] = opt_text(schedule.last_backup_at);
  out["next_backup_at"] = opt_text(schedule.next_backup_at);
  out["backup_pending"] = schedule.backup_pending;
  return out;
}

// The backup is built before the token is looked up, so a failure to build it is reported first,
// even when nobody is logged in.
ServerResult<BackupInfo> upload_backup(SessionStore& store, const std::string& backup_type) {
  auto first = build_backup_json();
  if (!first.ok()) return error_text(first.error());
  // Holds the text for the first attempt only. Once that attempt has used it, an empty value tells
  // the maker to build afresh.
  std::optional<std::string> text = std::move(first->json_string);
  // Captures by reference, which works because the maker is called only while authorized_request
  // below is running. On a 401 it runs twice: the first call uses the prepared text, the second
  // finds none and rebuilds.
  auto make = [&]() -> ServerResult<HttpRequest> {
    if (!text) {
      // The repeat after a refresh sends the records as they are now.
      auto again = build_backup_json();
      if (!again.ok()) return error_text(again.error());
      text = std::move(again->json_string);
    }
    auto form = multipart_form({
        {.name = "backup_type", .content = backup_type, .filename = {}, .content_type = {}},
        {.name = "platform",
         .content = std::string(kPlatformOs),
         .filename = {},
         .content_type = {}},
        {.name = "app_version",
         .content = std::string(kAppVersion),
         .filename = {},
         .content_type = {}},
        {.name = "backup",
         .content = *text,
         .filename = "backup.json",
         .content_type = "application/json"},
    });
    // Has to follow the building of the form, which reads the text. It marks the text as used and
    // releases this copy before the upload starts.
    text.reset();
    if (!form) return error_text("Failed to create form part: invalid form");
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/backup/upload";
    request.form = std::move(*form);
    return request;
  };
  HttpClient client;
  // A failed rebuild in the maker comes back through here as its own text, not as "Upload failed",
  // which is kept for error answers without a readable `error`.
  auto uploaded = authorized_request<BackupUploadResponse>(client, store, make, "Upload failed");
  if (!uploaded.ok()) return error_text(uploaded.error());
  return std::move(uploaded->backup);
}

ServerResult<std::vector<BackupInfo>> list_backups(SessionStore& store) {
  HttpClient client;
  auto list = authorized_backup_request<BackupListResponse>(
      client, store, fixed_request("GET", "/api/backup/list"));
  if (!list.ok()) return error_text(list.error());
  return std::move(list->backups);
}

// The body is returned as text without being parsed, so this function does not check that it is a
// backup. An error status gives a fixed text here; the server's own `error` is not read.
ServerResult<std::string> download_backup(SessionStore& store, int64_t backup_id) {
  HttpClient client;
  auto answer = authorized_exchange(
      client, store, fixed_request("GET", "/api/backup/download/" + std::to_string(backup_id)));
  if (!answer.ok()) return error_text(answer.error());
  if (!answer->is_success()) return error_text("Failed to download backup");
  // Checked separately because no typed reader runs here to notice it: a 2xx whose body broke off
  // would otherwise be returned as a shortened backup.
  if (!answer->body_complete) {
    return error_text("Failed to read response: request or response body error");
  }
  // The lossy conversion means bytes that are not valid UTF-8 do not make the download fail.
  return text::to_utf8_lossy(answer->body);
}

ServerResult<BackupStatusResponse> check_backup_status(SessionStore& store) {
  HttpClient client;
  return authorized_backup_request<BackupStatusResponse>(
      client, store, fixed_request("GET", "/api/backup/status"));
}

ServerResult<ScheduleResponse> get_backup_schedule(SessionStore& store) {
  HttpClient client;
  return authorized_backup_request<ScheduleResponse>(client, store,
                                                     fixed_request("GET", "/api/backup/schedule"));
}

ServerResult<ScheduleResponse> update_backup_schedule(SessionStore& store, bool enabled,
                                                      const std::string& frequency) {
  HttpClient client;
  // Builds an equal request on each call, since the arguments do not change between the first
  // attempt and a repeat.
  auto make = [&]() -> ServerResult<HttpRequest> {
    HttpRequest request;
    request.method = "PUT";
    request.path = "/api/backup/schedule";
    nlohmann::ordered_json body = {{"enabled", enabled}, {"frequency", frequency}};
    request.json_body = json_body_text(body);
    return request;
  };
  auto updated = authorized_request<ScheduleUpdateResponse>(client, store, make, "Update failed");
  if (!updated.ok()) return error_text(updated.error());
  // The answer wraps the schedule in an outer object; the caller gets the server's schedule from
  // it, not an echo of the arguments.
  return std::move(updated->schedule);
}

ServerResult<void> delete_backup(SessionStore& store, int64_t backup_id) {
  HttpClient client;
  auto answer = authorized_exchange(
      client, store, fixed_request("DELETE", "/api/backup/" + std::to_string(backup_id)));
  if (!answer.ok()) return error_text(answer.error());
  // A 2xx is enough: the body is not read, so an empty or broken-off one still counts as deleted.
  if (answer->is_success()) return ServerResult<void>::success();
  return error_text(error_answer_text(*answer, "Delete failed"));
}

}  // namespace sealbook::server
