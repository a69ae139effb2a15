// The backup commands: the local backup text and its restore, and the cloud backups on the
// record store's session.
#include "app/command_table.h"
#include "server/backup_cloud.h"
#include "server/backup_file.h"

namespace sealbook {

namespace {

// Building and encoding are separate steps, so a failed build is answered before anything is
// encoded.
Answer cmd_create_local_backup(const CommandArgs&, AppHandle&) {
  auto made = server::build_backup_json();
  if (!made.ok()) return Answer::error(made.error());
  return Answer::value(server::local_backup_json(*made));
}

// The backup text is read through text_view. The argument object sits in run_handler until this
// handler returns, so anything that refers into it holds for the whole restore. Both arguments are
// read before the restore starts, so a bad merge flag leaves the store untouched. The flag is read
// with boolean, not opt_boolean: no default is chosen here.
Answer cmd_restore_backup(const CommandArgs& args, AppHandle&) {
  auto text = args.text_view("backupJson");
  if (!text) return text.error();
  auto merge = args.boolean("merge");
  if (!merge) return merge.error();
  auto restored = server::restore_backup_text(*text, *merge);
  if (!restored.ok()) return Answer::error(restored.error());
  return Answer::value(server::restore_result_json(*restored));
}

// The type is passed on as the page sent it; no list of permitted values is kept here, so a new
// type needs no change in this handler.
Answer cmd_upload_backup(const CommandArgs& args, AppHandle&) {
  auto type = args.text("backupType");
  if (!type) return type.error();
  auto info = server::upload_backup(server::record_store_session(), *type);
  if (!info.ok()) return Answer::error(info.error());
  return Answer::value(server::backup_info_json(*info));
}

// The output starts as an explicit array because a default-made Json is null: with no backups the
// page gets [] and can still loop over it. Entries keep the order of the list, and each has the
// same shape as the answer to an upload.
Answer cmd_list_backups(const CommandArgs&, AppHandle&) {
  auto list = server::list_backups(server::record_store_session());
  if (!list.ok()) return Answer::error(list.error());
  Json out = Json::array();
  for (const auto& info : *list) out.push_back(server::backup_info_json(info));
  return Answer::value(std::move(out));
}

// The backup goes out as one JSON string and is not parsed into an object. That is also the form
// in which restore_backup reads its backupJson argument. The text is moved, which spares a copy of
// a whole backup.
Answer cmd_download_backup(const CommandArgs& args, AppHandle&) {
  auto id = args.i64("backupId");
  if (!id) return id.error();
  auto text = server::download_backup(server::record_store_session(), *id);
  if (!text.ok()) return Answer::error(text.error());
  return Answer::value(Json(std::move(*text)));
}

// A failed status request is an error answer, not a status that says so.
Answer cmd_check_backup_status(const CommandArgs&, AppHandle&) {
  auto status = server::check_backup_status(server::record_store_session());
  if (!status.ok()) return Answer::error(status.error());
  return Answer::value(server::backup_status_json(*status));
}

// Shares its encoder with the update below, so the page can treat both answers alike.
Answer cmd_get_backup_schedule(const CommandArgs&, AppHandle&) {
  auto schedule = server::get_backup_schedule(server::record_store_session());
  if (!schedule.ok()) return Answer::error(schedule.error());
  return Answer::value(server::schedule_json(*schedule));
}

// Answers with the schedule that the update returned instead of echoing the arguments, so the page
// shows what came back from the call. Both arguments are required, even when only one of them
// changes.
Answer cmd_update_backup_schedule(const CommandArgs& args, AppHandle&) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  auto frequency = args.text("frequency");
  if (!frequency) return frequency.error();
  auto schedule =
      server::update_backup_schedule(server::record_store_session(), *enabled, *frequency);
  if (!schedule.ok()) return Answer::error(schedule.error());
  return Answer::value(server::schedule_json(*schedule));
}

// Success is null, so the page has to drop the entry itself or list the backups again.
Answer cmd_delete_backup(const CommandArgs& args, AppHandle&) {
  auto id = args.i64("backupId");
  if (!id) return id.error();
  auto done = server::delete_backup(server::record_store_session(), *id);
  if (!done.ok()) return Answer::error(done.error());
  return Answer::null();
}

}  // namespace

// Each command is paired with its handler by hand, and all handlers have the same signature: a
// swapped pair would compile and run the wrong operation.
void register_backup_commands(CommandTable& table) {
  table.set(CommandId::create_local_backup, cmd_create_local_backup);
  table.set(CommandId::restore_backup, cmd_restore_backup);
  table.set(CommandId::upload_backup, cmd_upload_backup);
  table.set(CommandId::list_backups, cmd_list_backups);
  table.set(CommandId::download_backup, cmd_download_backup);
  table.set(CommandId::check_backup_status, cmd_check_backup_status);
  table.set(CommandId::get_backup_schedule, cmd_get_backup_schedule);
  table.set(CommandId::update_backup_schedule, cmd_update_backup_schedule);
  table.set(CommandId::delete_backup, cmd_delete_backup);
}

}  // namespace sealbook
