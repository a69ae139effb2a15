/*
 * Carries a request through with the stored access token and renews that token when the server
 * answers 401. The caller supplies a maker instead of a request, because the exchange may need to
 * build it twice: once with the stored token and once with the renewed one. The refresh shares one
 * process-wide lock and rereads the store under it, so commands that fail together cause a single
 * trade of the refresh token. Failures travel back as texts, while an answer with an error status
 * is returned as an answer.
 */
#include "server/authorized.h"

#include <mutex>

namespace sealbook::server {

namespace {

// With rotating refresh tokens two refreshes of one token sign the user out, so the process
// runs one refresh at a time.
std::mutex refresh_mutex;

// A 4xx is the server refusing the refresh token; 408 and 429 only say "not now", and 5xx is an
// outage: those must not sign the user out.
bool clears_session(int status) {
  // So 400, 401 and 403 clear the session, while 408, 429 and 503 keep it.
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

std::string parse_failure_text(const HttpResponse& response) {
  return std::string("Failed to parse response: ") + (response.body_complete
                                                          ? "error decoding response body"
                                                          : "request or response body error");
}

std::string error_answer_text(const HttpResponse& response, std::string_view fallback) {
  // A body that broke off is not parsed at all; the caller's fallback is used instead.
  if (response.body_complete) {
    if (auto error = read_answer<ErrorResponse>(response.body)) return std::move(error->error);
  }
  return std::string(fallback);
}

ServerResult<std::string> require_access_token(SessionStore& store) {
  auto token = store.load_access_token();
  if (!token.ok()) return error_text(token.error().message());
  if (!token->has_value() || (*token)->empty()) return error_text("Not logged in");
  return std::move(**token);
}

ServerResult<std::string> refresh_access_token(SessionStore& store, std::string_view rejected_token,
                                               DeviceIdRule rule) {
  // Held across the request and the saving of the new pair, so a waiting thread finds the finished
  // result in the store.
  std::lock_guard lock(refresh_mutex);

  auto current = store.load_access_token();
  if (!current.ok()) return error_text(current.error().message());
  // Two commands are both refused with token A. The first stores B; the second then gets the lock,
  // sees B differ from A and returns B. Without this test it would spend the new refresh token as
  // well.
  if (current->has_value() && !(*current)->empty() && **current != rejected_token) {
    return std::move(**current);
  }

  auto refresh_token = store.load_refresh_token();
  if (!refresh_token.ok()) return error_text(refresh_token.error().message());
  if (!refresh_token->has_value() || (*refresh_token)->empty()) {
    return error_text("No refresh token available");
  }

  std::string device_id;
  if (rule == DeviceIdRule::CreateIfMissing) {
    auto id = store.get_or_create_device_id();
    if (!id.ok()) return error_text(id.error().message());
    device_id = std::move(*id);
  } else {
    auto id = store.load_device_id();
    if (!id.ok()) return error_text(id.error().message());
    if (!id->has_value()) return error_text("No device ID");
    device_id = std::move(**id);
  }

  nlohmann::json body = {{"refresh_token", **refresh_token}, {"device_id", device_id}};
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/auth/refresh";
  request.json_body = json_body_text(body);

  HttpClient client;
  SendOutcome outcome = client.send(request);
  if (auto* failure = std::get_if<SendFailure>(&outcome)) {
    return error_text(network_error_message(*failure));
  }
  const HttpResponse& response = std::get<HttpResponse>(outcome);
  if (!response.is_success()) {
    // The status decides before the body is looked at, so a refusal gives the fixed text whatever
    // the server wrote.
    if (clears_session(response.status)) {
      (void)store.clear_auth_session();  // the refusal stands even if the clearing fails
      return error_text("Session expired, please login again");
    }
    return error_text(error_answer_text(response, "Token refresh failed"));
  }
  auto tokens = read_success_answer<RefreshResponse>(response);
  if (!tokens.ok()) return error_text(tokens.error());
  // Both tokens are saved together before the new one is used. An answer that could not be read
  // has already returned, leaving the stored pair as it was.
  auto saved = store.save_tokens(tokens->access_token, tokens->refresh_token);
  if (!saved.ok()) return error_text(saved.error().message());
  return std::move(tokens->access_token);
}

RequestMaker fixed_request(std::string method, std::string path,
                           std::optional<std::string> json_body) {
  // The lambda owns its strings and copies them into each request, since a repeat needs them
  // again.
  return [method = std::move(method), path = std::move(path),
          json_body = std::move(json_body)]() -> ServerResult<HttpRequest> {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.json_body = json_body;
    return request;
  };
}

ServerResult<HttpResponse> authorized_exchange(HttpClient& client, SessionStore& store,
                                               const RequestMaker& make_request) {
  auto token = require_access_token(store);
  if (!token.ok()) return error_text(token.error());

  auto attempt = [&](const std::string& access_token) -> ServerResult<HttpResponse> {
    auto request = make_request();
    if (!request.ok()) return error_text(request.error());
    request->bearer_token = access_token;
    SendOutcome outcome = client.send(*request);
    if (auto* failure = std::get_if<SendFailure>(&outcome)) {
      return error_text(network_error_message(*failure));
    }
    return std::move(std::get<HttpResponse>(outcome));
  };

  auto first = attempt(*token);
  if (!first.ok() || first->status != 401) return first;

  // Passes the token the first attempt really used, which is what lets the refresh tell whether
  // another command has already replaced it.
  auto renewed = refresh_access_token(store, *token);
  if (!renewed.ok()) return error_text(renewed.error());
  // The repeat's answer is returned whatever its status, so a second 401 cannot start another
  // round.
  return attempt(*renewed);
}

}  // namespace sealbook::server
