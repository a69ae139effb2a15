// The command table: the 50 command names, how each one runs (task, task in an ordered lane, or
// inline on the caller), and the handler each command family has registered for it.
// A CommandTable is filled once, before it is shared, and only read afterwards: any thread may
// read it then. A command without a registered handler answers that it is not available.
//
//   void register_record_commands(CommandTable& table) {
//     table.set(CommandId::get_record, cmd_get_record);
//   }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/command.h"

namespace sealbook {

class AppHandle;

// One id per command, in the order of the command table.
enum class CommandId : uint8_t {
  get_records,
  get_record,
  delete_record,
  get_all_records,
  delete_records,
  clear_database,
  get_statistics,
  get_record_count,
  get_analytics,
  load_settings,
  save_setting,
  get_setting,
  reset_settings,
  process_pdf,
  process_pdf_batch,
  get_pdf_page_count,
  get_pdf_page_size,
  render_pdf_page,
  start_folder_watch,
  stop_folder_watch,
  get_watch_status,
  scan_folder_now,
  preview_csv,
  import_csv,
  export_records_csv,
  export_records_xlsx,
  export_record_pdf,
  export_records_pdf_batch,
  auth_login,
  auth_register,
  auth_logout,
  auth_check_session,
  auth_forgot_password,
  auth_reset_password,
  sync_push,
  sync_pull,
  sync_full,
  sync_now,
  get_sync_status,
  set_sync_enabled,
  create_local_backup,
  restore_backup,
  upload_backup,
  download_backup,
  delete_backup,
  list_backups,
  check_backup_status,
  get_backup_schedule,
  update_backup_schedule,
  send_telemetry_ping,
};

inline constexpr size_t kCommandCount = 50;

enum class RunMode : uint8_t {
  Task,    // a task on the shared pool; the dispatcher only hands it over
  Inline,  // run inside dispatch_command on the calling (main) thread: only work that cannot
           // wait on a lock or on anything long (no command today)
};

struct CommandInfo {
  std::string_view name;
  RunMode run;
  // False: the command reads nothing from its argument object, so the dispatcher drops the
  // payload unread. Shell-supplied parameters (WatcherState) do not count as arguments.
  bool reads_arguments;
  // A task command with a lane runs in that ordered lane of the task runtime: the commands of
  // one lane are applied one at a time in the order the dispatcher received them. Empty: the
  // task runs beside any other.
  std::string_view lane = {};
};

// The lanes. Watcher: start, stop and status of the one watch, so that the last call sent is
// the state the status reports. Settings: the settings commands, so that the last write of a key
// sent is the one kept (a reset included) and a read sees every write sent before it.
// Sync: the exchanges with the server (pull, push, full sync, cycle), which run one at a time
// anyway; queued in a lane, a waiting one holds no worker that other commands need.
// Page views: the count, size and render calls of the PDF editor and the Import page. The lane
// is keyed by the file: the views of one file are answered in the order sent, those of other
// files beside them, kPageViewsAtOnce at the most, on threads of their own; so a view that
// hangs until its bound holds only later views of its own file, and never a pool worker.
inline constexpr std::string_view kWatcherLane = "watcher";
inline constexpr std::string_view kSettingsLane = "settings";
inline constexpr std::string_view kSyncLane = "sync";
inline constexpr std::string_view kPageViewLane = "page_view";
// As many as the page views' engine processes (extractor/pdf_reader/engine_process.cpp).
inline constexpr size_t kPageViewsAtOnce = 3;

// The exact name of a command, and its facts.
const CommandInfo& command_info(CommandId id);
inline std::string_view command_name(CommandId id) { return command_info(id).name; }

// The command whose name equals `name` byte for byte; nullopt otherwise. Allocates nothing.
std::optional<CommandId> match_command(std::string_view name);

// A command's work: read the arguments, call the subsystem, encode the answer. Runs on a pool
// worker. May throw; the dispatcher turns any exception into a failure text. `app` lives for
// the whole process.
using CommandHandler = std::function<Answer(const CommandArgs& args, AppHandle& app)>;

class CommandTable {
 public:
  // Replaces the handler of `id`. Only while the table is being filled.
  void set(CommandId id, CommandHandler handler) {
    handlers_[static_cast<size_t>(id)] = std::move(handler);
  }
  // nullptr when no family registered the command.
  const CommandHandler* find(CommandId id) const {
    const auto& h = handlers_[static_cast<size_t>(id)];
    return h ? &h : nullptr;
  }

 private:
  std::array<CommandHandler, kCommandCount> handlers_;
};

// The answer of a command whose handler this build does not have.
Answer not_available(CommandId id);

// The table every dispatch uses: filled with every family on first use, then read-only.
const CommandTable& command_table();

// One registration function per command family (src/commands/<family>.cpp). A new family adds
// its declaration here and one call in build_command_table (command_table.cpp).
void register_record_commands(CommandTable& table);
void register_stats_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_import_csv_commands(CommandTable& table);
void register_pdf_commands(CommandTable& table);
void register_watcher_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);
void register_telemetry_commands(CommandTable& table);
void register_backup_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);

// A fresh table with every family of this build registered.
CommandTable build_command_table();

}  // namespace sealbook
