// The sync commands: run the sync operation on the record store's session, encode the answer.
#include "app/command_table.h"
#include "database/store.h"
#include "server/sync.h"

namespace sealbook {

namespace {

// The result is dereferenced only after the ok test, so a failed pull answers with its error and
// never reaches the encoder.
Answer cmd_sync_pull(const CommandArgs&, AppHandle&) {
  auto result = server::pull_changes(server::record_store_session());
  if (!result.ok()) return Answer::error(result.error());
  return Answer::value(server::sync_pull_result_json(*result));
}

Answer cmd_sync_push(const CommandArgs&, AppHandle&) {
  auto result = server::push_changes(server::record_store_session());
  if (!result.ok()) return Answer::error(result.error());
  return Answer::value(server::sync_push_result_json(*result));
}

// Encoded by the same function as a pull, so the caller reads both answers in one form.
Answer cmd_sync_full(const CommandArgs&, AppHandle&) {
  auto result = server::sync_full(server::record_store_session());
  if (!result.ok()) return Answer::error(result.error());
  return Answer::value(server::sync_pull_result_json(*result));
}

// Answers with a sync status rather than a pull or push result, in the form cmd_get_sync_status
// gives.
Answer cmd_sync_now(const CommandArgs&, AppHandle&) {
  auto status = server::sync_now(server::record_store_session());
  if (!status.ok()) return Answer::error(status.error());
  return Answer::value(server::sync_status_json(*status));
}

// Takes no session, unlike the four commands above: it asks for the status without passing one on.
Answer cmd_get_sync_status(const CommandArgs&, AppHandle&) {
  auto status = server::compute_sync_status();
  if (!status.ok()) return Answer::error(status.error());
  return Answer::value(server::sync_status_json(*status));
}

// A refused "enabled" argument returns before the store is called, so the saved setting is not
// touched by it. Success answers null, so a caller that wants the resulting status has to ask for
// it separately.
Answer cmd_set_sync_enabled(const CommandArgs& args, AppHandle&) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  auto saved = db_save_sync_enabled(*enabled);
  if (!saved.ok()) return Answer::error(saved.error());
  return Answer::null();
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.set(CommandId::sync_pull, cmd_sync_pull);
  table.set(CommandId::sync_push, cmd_sync_push);
  table.set(CommandId::sync_full, cmd_sync_full);
  table.set(CommandId::sync_now, cmd_sync_now);
  table.set(CommandId::get_sync_status, cmd_get_sync_status);
  table.set(CommandId::set_sync_enabled, cmd_set_sync_enabled);
}

}  // namespace sealbook
