/*
 * Drives server commands the way the application does, by command id and JSON arguments, and
 * compares the encoded reply with an exact JSON text. The helper looks the id up in the command
 * table before calling, and the fixture's server records whatever requests get through. State
 * built up by one call is visible to the next within a test, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/fake_app.h"
#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

class ServerCommandsTest : public ServerFixture {
 protected:
  std::string call(CommandId id, Json args) {
    // The marker has no JSON quotes around it, so it cannot equal an expected reply below, and a
    // missing command shows up as a readable mismatch.
    if (command_table().find(id) == nullptr) return "(not registered)";
    return test_support::call_command(id, std::move(args), app).encode();
  }
  test_support::FakeApp app;
};

TEST_F(ServerCommandsTest, MessageCommandsAnswerTheServerTextAsAString) {
  EXPECT_EQ(call(CommandId::auth_register, {{"email", "new@example.com"}, {"password", "pw"}}),
            R"("Registration successful. Please verify your email.")");
  // The same arguments a second time now meet the account made by the first call, and the refusal
  // arrives as a JSON string just like the success text.
  EXPECT_EQ(call(CommandId::auth_register, {{"email", "new@example.com"}, {"password", "pw"}}),
            R"("Email already registered")");
  EXPECT_EQ(call(CommandId::auth_forgot_password, {{"email", "ann@example.com"}}),
            R"("If the account exists, a reset email has been sent")");
  EXPECT_EQ(call(CommandId::auth_reset_password, {{"token", "t"}, {"password", "p"}}),
            R"("Invalid or expired reset token")");
}

TEST_F(ServerCommandsTest, ArgumentsAreReadBeforeAnythingIsSent) {
  EXPECT_EQ(
      call(CommandId::auth_login, {{"email", "a"}}),
      R"("invalid args `password` for command `auth_login`: command auth_login missing required key password")");
  EXPECT_EQ(
      call(CommandId::auth_reset_password, {{"token", 5}, {"password", "p"}}),
      R"("invalid args `token` for command `auth_reset_password`: invalid type: integer `5`, expected a string")");
  // Both faulty calls above must fail while their arguments are read; a request recorded here
  // would mean that one had already gone out.
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ServerCommandsTest, EveryServerCommandOfThisFamilyIsRegistered) {
  for (CommandId id : {CommandId::auth_login, CommandId::auth_register, CommandId::auth_logout,
                       CommandId::auth_check_session, CommandId::auth_forgot_password,
                       CommandId::auth_reset_password, CommandId::send_telemetry_ping}) {
    EXPECT_NE(command_table().find(id), nullptr) << command_name(id);
  }
}

}  // namespace
}  // namespace sealbook::testing
