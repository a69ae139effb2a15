// send_telemetry_ping: no arguments, null on success.
#include "server/telemetry.h"

#include "app/command_table.h"

namespace sealbook {

namespace {

// Only success or failure reaches the caller: whatever a successful ping holds is dropped for
// null.
Answer cmd_send_telemetry_ping(const CommandArgs&, AppHandle&) {
  auto sent = server::send_telemetry_ping(server::record_store_session());
  if (!sent.ok()) return Answer::error(sent.error());
  return Answer::null();
}

}  // namespace

// The handler is local to this file, so the table can reach it only through this call.
void register_telemetry_commands(CommandTable& table) {
  table.set(CommandId::send_telemetry_ping, cmd_send_telemetry_ping);
}

}  // namespace sealbook
