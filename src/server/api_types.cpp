/*
 * Reads the account answers from parsed JSON and writes the user back out. The readers fetch
 * members by index, so each index must match its key's place in the list, and reordering the keys
 * also changes which array form is accepted. A reader that fails midway can leave `out` partly
 * filled; read_answer then drops it.
 */
#include "server/api_types.h"

namespace sealbook::server {

bool read_answer_value(const AnswerJson& v, ErrorResponse& out) {
  auto f = AnswerFields::open(v, {"error"});
  return f && read_string(f->at(0), out.error);
}

bool read_answer_value(const AnswerJson& v, ServerUser& out) {
  auto f = AnswerFields::open(v, {"id", "email", "email_verified"});
  return f && read_i64(f->at(0), out.id) && read_string(f->at(1), out.email) &&
         read_bool(f->at(2), out.email_verified);
}

bool read_answer_value(const AnswerJson& v, LoginResponse& out) {
  auto f = AnswerFields::open(v, {"access_token", "refresh_token", "user"});
  // The nested reader takes a reference, so an absent user is ruled out first. In array form
  // ["a","r",[7,"e",true]] reads as a login answer.
  return f && read_string(f->at(0), out.access_token) && read_string(f->at(1), out.refresh_token) &&
         f->at(2) != nullptr && read_answer_value(*f->at(2), out.user);
}

bool read_answer_value(const AnswerJson& v, MessageResponse& out) {
  auto f = AnswerFields::open(v, {"message"});
  return f && read_string(f->at(0), out.message);
}

bool read_answer_value(const AnswerJson& v, RefreshResponse& out) {
  auto f = AnswerFields::open(v, {"access_token", "refresh_token"});
  return f && read_string(f->at(0), out.access_token) && read_string(f->at(1), out.refresh_token);
}

bool read_answer_value(const AnswerJson& v, MeResponse& out) {
  auto f = AnswerFields::open(v, {"user"});
  return f && f->at(0) != nullptr && read_answer_value(*f->at(0), out.user);
}

Json server_user_json(const ServerUser& user) {
  Json j = Json::object();
  j["id"] = user.id;
  j["email"] = user.email;
  j["email_verified"] = user.email_verified;
  return j;
}

}  // namespace sealbook::server
