// The account operations behind the auth_* commands: login, registration, password reset,
// logout and the session check. Each makes its own HttpClient and reads the session from the
// store each time; none keeps state. Any command thread may call them.
#pragma once

#include <optional>
#include <string>

#include "server/api_types.h"
#include "server/server_result.h"
#include "server/session_store.h"

namespace sealbook::server {

// Signs in and stores the session; the signed-in user. The device id is made first when the
// installation has none (and stays even if the login then fails).
ServerResult<ServerUser> auth_login(SessionStore& store, const std::string& email,
                                    const std::string& password);

// The server's message. These three store nothing.
ServerResult<std::string> auth_register(const std::string& email, const std::string& password);
ServerResult<std::string> auth_forgot_password(const std::string& email);
ServerResult<std::string> auth_reset_password(const std::string& token,
                                              const std::string& password);

// Tells the server (when a refresh token is stored; its answer is not looked at), then empties
// the session. Fails only on the store.
ServerResult<void> auth_logout(SessionStore& store);

// Who is signed in: the user, or none when nobody is or the server refused the session (which
// is then cleared). An expired access token is refreshed once. A server that cannot be reached
// or answers 5xx/429 never clears the session.
ServerResult<std::optional<ServerUser>> auth_check_session(SessionStore& store);

// {"user":{...}}: the result of auth_login.
Json login_result_json(const ServerUser& user);

}  // namespace sealbook::server
