// The account commands: read the arguments, run the account operation on the record store's
// session, encode the answer.
#include "app/command_table.h"
#include "server/account.h"

namespace sealbook {

namespace {

// Ends the handlers whose success is a plain text. The result is taken by value so that its text
// can be moved into the answer. The check on ok() has to come first, as the text is there only on
// success.
Answer text_answer(server::ServerResult<std::string> result) {
  if (!result.ok()) return Answer::error(result.error());
  return Answer::value(Json(std::move(*result)));
}

// The two kinds of failure travel differently: a refused argument already carries its answer and
// is returned as it is, while an account failure is a text that Answer::error wraps. The email is
// read first, so when both arguments are bad the answer is about the email.
Answer cmd_auth_login(const CommandArgs& args, AppHandle&) {
  auto email = args.text("email");
  if (!email) return email.error();
  auto password = args.text("password");
  if (!password) return password.error();
  auto user = server::auth_login(server::record_store_session(), *email, *password);
  if (!user.ok()) return Answer::error(user.error());
  return Answer::value(server::login_result_json(*user));
}

// Unlike login, this hands over no session, and the page gets a text instead of a user.
Answer cmd_auth_register(const CommandArgs& args, AppHandle&) {
  auto email = args.text("email");
  if (!email) return email.error();
  auto password = args.text("password");
  if (!password) return password.error();
  return text_answer(server::auth_register(*email, *password));
}

// Needs only the email, and passes no session.
Answer cmd_auth_forgot_password(const CommandArgs& args, AppHandle&) {
  auto email = args.text("email");
  if (!email) return email.error();
  return text_answer(server::auth_forgot_password(*email));
}

// The account is identified by the token alone; no email is read here.
Answer cmd_auth_reset_password(const CommandArgs& args, AppHandle&) {
  auto token = args.text("token");
  if (!token) return token.error();
  auto password = args.text("password");
  if (!password) return password.error();
  return text_answer(server::auth_reset_password(*token, *password));
}

// Success carries no data, so the page gets null.
Answer cmd_auth_logout(const CommandArgs&, AppHandle&) {
  auto done = server::auth_logout(server::record_store_session());
  if (!done.ok()) return Answer::error(done.error());
  return Answer::null();
}

// Three outcomes: an error when the check itself failed, null when it succeeded but found no user,
// and the user otherwise. The result wraps an optional, hence the two tests in this order and the
// double dereference.
Answer cmd_auth_check_session(const CommandArgs&, AppHandle&) {
  auto user = server::auth_check_session(server::record_store_session());
  if (!user.ok()) return Answer::error(user.error());
  if (!user->has_value()) return Answer::null();
  return Answer::value(server::server_user_json(**user));
}

}  // namespace

// An id left out here keeps an empty slot in the table, and its command then answers that it is
// not available.
void register_auth_commands(CommandTable& table) {
  table.set(CommandId::auth_login, cmd_auth_login);
  table.set(CommandId::auth_register, cmd_auth_register);
  table.set(CommandId::auth_forgot_password, cmd_auth_forgot_password);
  table.set(CommandId::auth_reset_password, cmd_auth_reset_password);
  table.set(CommandId::auth_logout, cmd_auth_logout);
  table.set(CommandId::auth_check_session, cmd_auth_check_session);
}

}  // namespace sealbook
