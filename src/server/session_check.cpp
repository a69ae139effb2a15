// auth_check_session: asks the server who holds the stored access token. Outcomes:
//   no token -> none, nothing sent
//   2xx -> the user (profile stored on the first answer only)
//   401 -> one refresh (device id made if missing); a failed refresh -> none
//   5xx, 429 -> none, session kept (an outage must not sign the user out)
//   any other status -> session cleared, none
#include "server/account.h"
#include "server/authorized.h"
#include "server/http_client.h"

namespace sealbook::server {

namespace {

SendOutcome fetch_current_user(HttpClient& client, const std::string& access_token) {
  HttpRequest request;
  request.method = "GET";
  request.path = "/api/auth/me";
  request.bearer_token = access_token;
  return client.send(request);
}

bool is_outage(int status) {
  return status >= 500 || status == 429;
}

using CheckResult = ServerResult<std::optional<ServerUser>>;

CheckResult nobody() {
  return std::optional<ServerUser>();
}

CheckResult clear_and_answer_nobody(SessionStore& store) {
  auto cleared = store.clear_auth_session();
  if (!cleared.ok()) return error_text(cleared.error().message());
  return nobody();
}

// Send failure, or a 2xx that does not read: an error text. Otherwise none of these.
std::optional<std::string> exchange_failure(const SendOutcome& outcome) {
  if (auto* failure = std::get_if<SendFailure>(&outcome)) {
    return "Unable to connect to server: " + failure->description;
  }
  return std::nullopt;
}

}  // namespace

ServerResult<std::optional<ServerUser>> auth_check_session(SessionStore& store) {
  auto stored = store.load_access_token();
  if (!stored.ok()) return error_text(stored.error().message());
  if (!stored->has_value() || (*stored)->empty()) return nobody();
  const std::string token = **stored;

  HttpClient client;
  SendOutcome first = fetch_current_user(client, token);
  if (auto failure = exchange_failure(first)) return error_text(*failure);
  const HttpResponse& answer = std::get<HttpResponse>(first);

  if (answer.is_success()) {
    auto me = read_success_answer<MeResponse>(answer);
    if (!me.ok()) return error_text(me.error());
    auto saved = store.save_user_profile(me->user);
    if (!saved.ok()) return error_text(saved.error().message());
    return std::optional<ServerUser>(std::move(me->user));
  }
  if (is_outage(answer.status)) return nobody();
  if (answer.status != 401) return clear_and_answer_nobody(store);

  if (!refresh_access_token(store, token, DeviceIdRule::CreateIfMissing).ok()) return nobody();

  auto renewed = store.load_access_token();
  if (!renewed.ok()) return error_text(renewed.error().message());
  if (!renewed->has_value() || (*renewed)->empty()) return error_text("No token after refresh");

  SendOutcome second = fetch_current_user(client, **renewed);
  if (auto failure = exchange_failure(second)) return error_text(*failure);
  const HttpResponse& repeat = std::get<HttpResponse>(second);
  if (repeat.is_success()) {
    auto me = read_success_answer<MeResponse>(repeat);
    if (!me.ok()) return error_text(me.error());
    return std::optional<ServerUser>(std::move(me->user));
  }
  if (is_outage(repeat.status)) return nobody();
  return clear_and_answer_nobody(store);
}

}  // namespace sealbook::server
