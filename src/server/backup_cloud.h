// The cloud backup requests that need no upload form: the list, the download, the status, the
// schedule and the deletion. Each makes its own client and runs the authorised procedure
// (authorized.h) on `store`. Any command thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "server/answer_reader.h"
#include "server/server_result.h"
#include "server/session_store.h"

namespace sealbook::server {

struct BackupInfo {
  int64_t id = 0;
  std::string filename;
  int64_t file_size = 0;
  int64_t record_count = 0;
  std::string checksum;
  std::string backup_type;
  std::string created_at;
};

struct BackupListResponse {
  std::vector<BackupInfo> backups;
  int64_t total = 0;
};

struct BackupStatusResponse {
  bool backup_pending = false;
  bool schedule_enabled = false;
  std::optional<std::string> last_backup_at;
  int64_t total_backups = 0;
};

struct ScheduleResponse {
  bool enabled = false;
  std::string frequency;
  std::optional<std::string> last_backup_at;
  std::optional<std::string> next_backup_at;
  bool backup_pending = false;
};

struct ScheduleUpdateResponse {
  bool success = false;
  ScheduleResponse schedule;
};

bool read_answer_value(const AnswerJson& v, BackupInfo& out);
bool read_answer_value(const AnswerJson& v, BackupListResponse& out);
bool read_answer_value(const AnswerJson& v, BackupStatusResponse& out);
bool read_answer_value(const AnswerJson& v, ScheduleResponse& out);
bool read_answer_value(const AnswerJson& v, ScheduleUpdateResponse& out);

// Exactly the type's keys in declaration order; absent optional texts as null.
Json backup_info_json(const BackupInfo& info);
Json backup_status_json(const BackupStatusResponse& status);
Json schedule_json(const ScheduleResponse& schedule);

struct BackupUploadResponse {
  bool success = false;
  BackupInfo backup;
  std::optional<int64_t> deleted_old_backups;
};

bool read_answer_value(const AnswerJson& v, BackupUploadResponse& out);

// Builds the backup text (before the token is read, and again for the repeat after a refresh)
// and posts it with `backup_type`, the platform and the version. Fallback "Upload failed".
ServerResult<BackupInfo> upload_backup(SessionStore& store, const std::string& backup_type);

ServerResult<std::vector<BackupInfo>> list_backups(SessionStore& store);
// The body as text, invalid UTF-8 replaced by U+FFFD; "Failed to download backup" otherwise.
ServerResult<std::string> download_backup(SessionStore& store, int64_t backup_id);
ServerResult<BackupStatusResponse> check_backup_status(SessionStore& store);
ServerResult<ScheduleResponse> get_backup_schedule(SessionStore& store);
ServerResult<ScheduleResponse> update_backup_schedule(SessionStore& store, bool enabled,
                                                      const std::string& frequency);
ServerResult<void> delete_backup(SessionStore& store, int64_t backup_id);

}  // namespace sealbook::server
