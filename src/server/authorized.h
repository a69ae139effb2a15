// The shared steps of every server exchange: reading an answer by its status class, the token
// refresh, and the authorised procedure (Bearer token, one refresh on 401, one repeat) that the
// sync and backup commands run. Any command thread may call these; refreshes are serialised
// across the process (see refresh_access_token).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer_reader.h"
#include "server/api_types.h"
#include "server/http_client.h"
#include "server/server_result.h"
#include "server/session_store.h"

namespace sealbook::server {

// "Failed to parse response: <why>" for a 2xx answer that does not read as its type.
std::string parse_failure_text(const HttpResponse& response);

// A 2xx answer read as T, or "Failed to parse response: {}" with "error decoding response body"
// (not the expected JSON) or "request or response body error" (the body broke off).
template <typename T>
ServerResult<T> read_success_answer(const HttpResponse& response) {
  if (response.body_complete) {
    if (auto value = read_answer<T>(response.body)) return std::move(*value);
  }
  return error_text(parse_failure_text(response));
}

// The text of an error-class answer: its ErrorResponse `error` (even empty), else `fallback`.
std::string error_answer_text(const HttpResponse& response, std::string_view fallback);

// The stored access token; "Not logged in" when there is none; the store's text on failure.
ServerResult<std::string> require_access_token(SessionStore& store);

// How the refresh finds the device id it sends.
enum class DeviceIdRule {
  MustExist,        // no auth_device_id row: "No device ID" (sync and backup commands)
  CreateIfMissing,  // made and stored first (the session check)
};

// Trades the stored refresh token for a new pair, stores it and returns the new access token.
// `rejected_token` is the access token the server just refused: refreshes run one at a time,
// and one that finds a different token stored (another command refreshed while it waited)
// returns that token without a request, since a second refresh of a rotated token fails.
// Texts: the store's; "No refresh token available"; "No device ID"; network_error_message;
// "Session expired, please login again" (any 4xx but 408 and 429: the session is cleared
// first); for any other failure status the answer's `error` or "Token refresh failed" (the
// session stays: an outage must not sign the user out); "Failed to parse response: {}".
ServerResult<std::string> refresh_access_token(SessionStore& store, std::string_view rejected_token,
                                               DeviceIdRule rule = DeviceIdRule::MustExist);

// Builds one attempt's request (without its token). Called again for the repeat after a
// refresh, so a command can rebuild what it must; a failure text ends the command.
using RequestMaker = std::function<ServerResult<HttpRequest>()>;

// A maker whose every attempt is the same request: `method` on `path`, with `json_body` (compact
// JSON text) when given.
RequestMaker fixed_request(std::string method, std::string path,
                           std::optional<std::string> json_body = std::nullopt);

// Runs the authorised procedure up to the answer that decides the command: the answer to the
// first attempt unless it was a 401, else the answer to the one repeat after a successful
// refresh (which may itself be a 401). Texts: require_access_token's, the maker's,
// network_error_message, refresh_access_token's.
ServerResult<HttpResponse> authorized_exchange(HttpClient& client, SessionStore& store,
                                               const RequestMaker& make_request);

// authorized_exchange, then the 2xx answer read as T or the error answer's text / `fallback`.
template <typename T>
ServerResult<T> authorized_request(HttpClient& client, SessionStore& store,
                                   const RequestMaker& make_request, std::string_view fallback) {
  auto answer = authorized_exchange(client, store, make_request);
  if (!answer.ok()) return error_text(answer.error());
  if (answer->is_success()) return read_success_answer<T>(*answer);
  return error_text(error_answer_text(*answer, fallback));
}

// The body-less backup reads (list, status, schedule): fallback "Request failed".
template <typename T>
ServerResult<T> authorized_backup_request(HttpClient& client, SessionStore& store,
                                          const RequestMaker& make_request) {
  return authorized_request<T>(client, store, make_request, "Request failed");
}

}  // namespace sealbook::server
