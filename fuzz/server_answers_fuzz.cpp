// The readers of the vendor server's answer bodies, every answer type: the first byte picks the
// type, the rest is the body. A body that reads must also give the page's JSON, and the records
// inside a sync answer go through the record reader as the client does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command.h"
#include "server/answer_reader.h"
#include "server/api_types.h"
#include "server/backup_cloud.h"
#include "server/sync.h"

using namespace sealbook;
using namespace sealbook::server;

namespace {

template <typename T>
std::optional<T> read(std::string_view body) {
  return read_answer<T>(body);
}

void read_records(const std::vector<ServerSyncedRecord>& records) {
  for (const auto& r : records) (void)parse_record_json(r.record_data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 18) {
    case 0: (void)read<ErrorResponse>(body); break;
    case 1:
      if (auto v = read<ServerUser>(body)) (void)encode_json(server_user_json(*v));
      break;
    case 2:
      if (auto v = read<LoginResponse>(body)) (void)encode_json(server_user_json(v->user));
      break;
    case 3: (void)read<MessageResponse>(body); break;
    case 4: (void)read<RefreshResponse>(body); break;
    case 5:
      if (auto v = read<MeResponse>(body)) (void)encode_json(server_user_json(v->user));
      break;
    case 6:
      if (auto v = read<BackupInfo>(body)) (void)encode_json(backup_info_json(*v));
      break;
    case 7:
      if (auto v = read<BackupListResponse>(body)) {
        for (const auto& b : v->backups) (void)encode_json(backup_info_json(b));
      }
      break;
    case 8:
      if (auto v = read<BackupStatusResponse>(body)) (void)encode_json(backup_status_json(*v));
      break;
    case 9:
      if (auto v = read<ScheduleResponse>(body)) (void)encode_json(schedule_json(*v));
      break;
    case 10:
      if (auto v = read<ScheduleUpdateResponse>(body)) (void)encode_json(schedule_json(v->schedule));
      break;
    case 11:
      if (auto v = read<BackupUploadResponse>(body)) (void)encode_json(backup_info_json(v->backup));
      break;
    case 12: (void)read<ServerSyncedRecord>(body); break;
    case 13:
      if (auto v = read<SyncPullResponse>(body)) read_records(v->records);
      break;
    case 14: (void)read<SyncedResultItem>(body); break;
    case 15: (void)read<SyncPushResponse>(body); break;
    case 16:
      if (auto v = read<SyncFullResponse>(body)) read_records(v->records);
      break;
    case 17: (void)parse_record_json(body); break;
  }
  return 0;
}
