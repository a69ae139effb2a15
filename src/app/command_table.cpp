// command_table.cpp holds the 50 command names with their run modes and the exact name match.
// Matching looks only at the names of the call's length (the names are 8 to 24 bytes), so a call
// costs one bucket lookup and a few fixed-size comparisons, and allocates nothing.
#include "app/command_table.h"

#include <cstring>

namespace sealbook {
namespace {

// Every row below uses this constant, so changing it changes how all commands run; any mode but
// Task would also fail the lane check further down.
constexpr RunMode T = RunMode::Task;

// In CommandId order.
constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    {"get_records", T, true},
    {"get_record", T, true},
    {"delete_record", T, true},
    {"get_all_records", T, false},
    {"delete_records", T, true},
    {"clear_database", T, false},
    {"get_statistics", T, false},
    {"get_record_count", T, false},
    {"get_analytics", T, true},
    {"load_settings", T, false, kSettingsLane},
    {"save_setting", T, true, kSettingsLane},
    {"get_setting", T, true, kSettingsLane},
    {"reset_settings", T, false, kSettingsLane},
    {"process_pdf", T, true},
    {"process_pdf_batch", T, true},
    {"get_pdf_page_count", T, true, kPageViewLane},
    {"get_pdf_page_size", T, true, kPageViewLane},
    {"render_pdf_page", T, true, kPageViewLane},
    {"start_folder_watch", T, true, kWatcherLane},
    {"stop_folder_watch", T, false, kWatcherLane},
    {"get_watch_status", T, false, kWatcherLane},
    {"scan_folder_now", T, true},
    {"preview_csv", T, true},
    {"import_csv", T, true},
    {"export_records_csv", T, true},
    {"export_records_xlsx", T, true},
    {"export_record_pdf", T, true},
    {"export_records_pdf_batch", T, true},
    {"auth_login", T, true},
    {"auth_register", T, true},
    {"auth_logout", T, false},
    {"auth_check_session", T, false},
    {"auth_forgot_password", T, true},
    {"auth_reset_password", T, true},
    {"sync_push", T, false, kSyncLane},
    {"sync_pull", T, false, kSyncLane},
    {"sync_full", T, false, kSyncLane},
    {"sync_now", T, false, kSyncLane},
    {"get_sync_status", T, false},
    {"set_sync_enabled", T, true},
    {"create_local_backup", T, false},
    {"restore_backup", T, true},
    {"upload_backup", T, true},
    {"download_backup", T, true},
    {"delete_backup", T, true},
    {"list_backups", T, false},
    {"check_backup_status", T, false},
    {"get_backup_schedule", T, false},
    {"update_backup_schedule", T, true},
    {"send_telemetry_ping", T, false},
}};

// The length of export_records_pdf_batch, the longest name. It sizes the bucket arrays and bounds
// the lookup, so a longer name needs it raised, or the build stops at the assertion below.
constexpr size_t kMaxNameLength = 24;

// The command ids grouped by name length: ids[start[n] .. start[n + 1]) have names of n bytes.
struct LengthBuckets {
  // One byte per id is enough while there are no more than 256 commands.
  std::array<uint8_t, kCommandCount> ids{};
  // Indexes run from 0 to 25: a lookup for length 24 also reads the entry after it as the end of
  // its range.
  std::array<uint8_t, kMaxNameLength + 2> start{};
};

// A counting sort done at compile time: count the names of each length, turn the counts into
// starting offsets, then place the ids. With one name of 8 bytes and three of 9, start[8] is 0,
// start[9] is 1 and start[10] is 4; ids[0] is sync_now and ids[1] to ids[3] are the three other
// sync_ names.
constexpr LengthBuckets make_buckets() {
  LengthBuckets b;
  std::array<uint8_t, kMaxNameLength + 2> count{};
  for (const auto& c : kCommands) ++count[c.name.size()];
  for (size_t n = 1; n < b.start.size(); ++n) b.start[n] = b.start[n - 1] + count[n - 1];
  // A copy serves as the moving write positions, so `start` keeps the offsets that lookups need.
  auto next = b.start;
  for (size_t i = 0; i < kCommands.size(); ++i) b.ids[next[kCommands[i].name.size()]++] = i;
  return b;
}

constexpr LengthBuckets kBuckets = make_buckets();

// A repeated name would leave its second row unreachable, since matching stops at the first hit.
constexpr bool names_are_distinct_and_sized() {
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name.size() < 8 || kCommands[i].name.size() > kMaxNameLength) return false;
    for (size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_distinct_and_sized());

// A lane orders tasks; a command run inline on the caller has no use for one.
constexpr bool only_tasks_have_lanes() {
  for (const auto& c : kCommands) {
    if (!c.lane.empty() && c.run != RunMode::Task) return false;
  }
  return true;
}
static_assert(only_tasks_have_lanes());
// Ties the enum to the table at this one row, which catches a row added or dropped before it on
// one side only. Two earlier rows swapped would still pass, so their order has to be kept by hand.
static_assert(kCommands[static_cast<size_t>(CommandId::send_telemetry_ping)].name ==
              "send_telemetry_ping");

}  // namespace

// The id is used as an index with no range check, so it must be a real enumerator.
const CommandInfo& command_info(CommandId id) { return kCommands[static_cast<size_t>(id)]; }

std::optional<CommandId> match_command(std::string_view name) {
  const size_t n = name.size();
  // Has to precede the loop, which reads start[n + 1]. An empty name finds an empty range, so its
  // data pointer is never used.
  if (n > kMaxNameLength) return std::nullopt;
  for (size_t i = kBuckets.start[n]; i < kBuckets.start[n + 1]; ++i) {
    const uint8_t id = kBuckets.ids[i];
    // Every name in the bucket has exactly n bytes, so comparing n bytes is a full, case-sensitive
    // match.
    if (std::memcmp(kCommands[id].name.data(), name.data(), n) == 0) {
      return static_cast<CommandId>(id);
    }
  }
  return std::nullopt;
}

Answer not_available(CommandId id) {
  return Answer::error(std::string(command_name(id)) + " is not available in this build");
}

// Each family adds its handlers to the same table; a new family takes effect only once it is
// called here.
CommandTable build_command_table() {
  CommandTable table;
  register_record_commands(table);
  register_stats_commands(table);
  register_settings_commands(table);
  register_import_csv_commands(table);
  register_pdf_commands(table);
  register_watcher_commands(table);
  register_export_commands(table);
  register_auth_commands(table);
  register_telemetry_commands(table);
  register_backup_commands(table);
  register_sync_commands(table);
  return table;
}

const CommandTable& command_table() {
  // Built on the first call, and the language makes concurrent first callers wait for it. A
  // register function must not call command_table() itself, as re-entering this initialization is
  // undefined.
  static const CommandTable table = build_command_table();
  return table;
}

}  // namespace sealbook
