// The telemetry ping: tells the server which device, version and platform is in use. Needs no
// account. Any command thread may call it.
#pragma once

#include <string>

#include "server/server_result.h"
#include "server/session_store.h"

namespace sealbook::server {

// One POST /api/telemetry/ping; the answer's body is never read. Texts: the store's (device id),
// "Telemetry ping failed: {}", "Telemetry ping returned status: {}" ("503 Service Unavailable").
ServerResult<void> send_telemetry_ping(SessionStore& store);

// "404 Not Found"; "<unknown status code>" stands for a code without a standard phrase.
std::string status_with_reason(int status);

}  // namespace sealbook::server
