// The backup commands: the local backup text and its restore, and the cloud backups on the
// record store's session.
#include "app/command_table.h"
#include "server/backup_file.h"

namespace sealbook {

namespace {

Answer cmd_create_local_backup(const CommandArgs&, AppHandle&) {
  auto made = server::build_backup_json();
  if (!made.ok()) return Answer::error(made.error());
  return Answer::value(server::local_backup_json(*made));
}

Answer cmd_restore_backup(const CommandArgs& args, AppHandle&) {
  auto text = args.text("backupJson");
  if (!text) return text.error();
  auto merge = args.boolean("merge");
  if (!merge) return merge.error();
  auto restored = server::restore_backup_text(*text, *merge);
  if (!restored.ok()) return Answer::error(restored.error());
  return Answer::value(server::restore_result_json(*restored));
}

}  // namespace

void register_backup_commands(CommandTable& table) {
  table.set(CommandId::create_local_backup, cmd_create_local_backup);
  table.set(CommandId::restore_backup, cmd_restore_backup);
}

}  // namespace sealbook
