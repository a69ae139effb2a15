// The vendor server's answer types of the account, refresh and session-check calls, their
// strict readers (answer_reader.h rules) and the writer of ServerUser to the page. Values only.
#pragma once

#include <cstdint>
#include <string>

#include "app/command.h"
#include "server/answer_reader.h"

namespace sealbook::server {

// The body of an error answer.
struct ErrorResponse {
  std::string error;
};

// The signed-in account as the server describes it.
struct ServerUser {
  int64_t id = 0;
  std::string email;
  bool email_verified = false;

  bool operator==(const ServerUser&) const = default;
};

struct LoginResponse {
  std::string access_token;
  std::string refresh_token;
  ServerUser user;
};

struct MessageResponse {
  std::string message;
};

struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
};

struct MeResponse {
  ServerUser user;
};

bool read_answer_value(const AnswerJson& v, ErrorResponse& out);
bool read_answer_value(const AnswerJson& v, ServerUser& out);
bool read_answer_value(const AnswerJson& v, LoginResponse& out);
bool read_answer_value(const AnswerJson& v, MessageResponse& out);
bool read_answer_value(const AnswerJson& v, RefreshResponse& out);
bool read_answer_value(const AnswerJson& v, MeResponse& out);

// {"id":..,"email":..,"email_verified":..}: exactly these keys, in this order.
Json server_user_json(const ServerUser& user);

}  // namespace sealbook::server
