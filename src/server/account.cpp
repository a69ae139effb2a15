/*
 * Posts account requests that carry no access token, each a small JSON body sent at most once,
 * with no retry. Login and logout also work on the session store: login writes the token pair and
 * user there, and logout empties it. In login the device id has to exist before the request is
 * built, and the session is saved before the user is returned, so a returned user means a stored
 * session. Store errors are reduced to their message text, so callers handle one kind of error.
 */
#include "server/account.h"

#include "server/authorized.h"
#include "server/http_client.h"
#include "server/server_config.h"

namespace sealbook::server {

namespace {

// One POST without Authorization; a 401 is an error answer like any other.
template <typename T>
ServerResult<T> post_account_request(const std::string& path, const nlohmann::json& body,
                                     std::string_view fallback) {
  // The bearer token stays unset and no refresh follows: a 401 for a wrong password must not start
  // the token refresh that authorized_exchange would run.
  HttpRequest request;
  request.method = "POST";
  request.path = path;
  request.json_body = json_body_text(body);
  HttpClient client;
  SendOutcome outcome = client.send(request);
  // The failure case has to leave first, because std::get below throws when the variant holds the
  // other alternative.
  if (auto* failure = std::get_if<SendFailure>(&outcome)) {
    return error_text("Unable to connect to server: " + failure->description);
  }
  const HttpResponse& response = std::get<HttpResponse>(outcome);
  // The status picks the reader: a 2xx that does not read as T ends as a parse failure text, any
  // other status as the server's error text or `fallback`.
  if (response.is_success()) return read_success_answer<T>(response);
  return error_text(error_answer_text(response, fallback));
}

ServerResult<std::string> message_of(ServerResult<MessageResponse> answer) {
  if (!answer.ok()) return error_text(answer.error());
  return std::move(answer->message);
}

}  // namespace

ServerResult<ServerUser> auth_login(SessionStore& store, const std::string& email,
                                    const std::string& password) {
  auto device_id = store.get_or_create_device_id();
  if (!device_id.ok()) return error_text(device_id.error().message());

  // nlohmann::json keeps members in byte order of their keys.
  nlohmann::json body = {{"email", email},
                         {"password", password},
                         {"device_id", *device_id},
                         {"device_name", device_name()},
                         {"platform", std::string(kPlatformOs)},
                         {"app_version", std::string(kAppVersion)}};
  auto answer = post_account_request<LoginResponse>("/api/auth/login", body, "Login failed");
  if (!answer.ok()) return error_text(answer.error());

  // An accepted login still fails here when the store cannot keep the session.
  auto saved = store.save_auth_session(answer->access_token, answer->refresh_token, answer->user);
  if (!saved.ok()) return error_text(saved.error().message());
  return std::move(answer->user);
}

ServerResult<std::string> auth_register(const std::string& email, const std::string& password) {
  nlohmann::json body = {{"email", email}, {"password", password}};
  return message_of(
      post_account_request<MessageResponse>("/api/auth/register", body, "Registration failed"));
}

ServerResult<std::string> auth_forgot_password(const std::string& email) {
  nlohmann::json body = {{"email", email}};
  return message_of(post_account_request<MessageResponse>("/api/auth/forgot-password", body,
                                                          "Failed to send reset email"));
}

ServerResult<std::string> auth_reset_password(const std::string& token,
                                              const std::string& password) {
  nlohmann::json body = {{"token", token}, {"password", password}};
  return message_of(post_account_request<MessageResponse>("/api/auth/reset-password", body,
                                                          "Failed to reset password"));
}

ServerResult<void> auth_logout(SessionStore& store) {
  // Loaded before the clearing below, which empties the session. If the load fails, logout ends
  // here with nothing sent and nothing cleared.
  auto refresh_token = store.load_refresh_token();
  if (!refresh_token.ok()) return error_text(refresh_token.error().message());

  // An empty stored token counts as none: no request is made and the session is still cleared.
  if (refresh_token->has_value() && !(*refresh_token)->empty()) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/auth/logout";
    request.json_body = json_body_text(nlohmann::json{{"refresh_token", **refresh_token}});
    HttpClient client;
    (void)client.send(request);  // signing out locally never depends on the server
  }

  auto cleared = store.clear_auth_session();
  if (!cleared.ok()) return error_text(cleared.error().message());
  return ServerResult<void>::success();
}

Json login_result_json(const ServerUser& user) {
  Json result = Json::object();
  result["user"] = server_user_json(user);
  return result;
}

}  // namespace sealbook::server
