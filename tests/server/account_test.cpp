#include "server/account.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

// The rows that login fills and logout blanks. The device id is left out on purpose: it belongs to
// the installation's store rather than to one login, and has to outlive both.
const char* const kSessionKeys[] = {"auth_access_token", "auth_refresh_token", "auth_user_id",
                                    "auth_user_email", "auth_email_verified"};

class AccountTest : public ServerFixture {};

// The scripted user has its keys out of order and an extra `role`. The result must still come out
// as id, email, email_verified and nothing else, while the store keeps plain text: the number 42
// becomes "42" and the boolean becomes "false".
TEST_F(AccountTest, LoginStoresTheSessionAndAnswersTheUser) {
  standin.script(
      "POST", "/api/auth/login",
      {.body =
           R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600,)"
           R"("user":{"role":"admin","email_verified":false,"email":"ann@example.com","id":42}})"});
  auto user = server::auth_login(session, "ann@example.com", "pw");
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_EQ(server::login_result_json(*user).dump(),
            R"({"user":{"id":42,"email":"ann@example.com","email_verified":false}})");
  EXPECT_EQ(session.get("auth_access_token"), "at-1");
  EXPECT_EQ(session.get("auth_refresh_token"), "rt-1");
  EXPECT_EQ(session.get("auth_user_id"), "42");
  EXPECT_EQ(session.get("auth_user_email"), "ann@example.com");
  EXPECT_EQ(session.get("auth_email_verified"), "false");

  // The device id was made for this login and is sent again by the next one.
  auto device_id = session.get("auth_device_id");
  ASSERT_TRUE(device_id.has_value());
  EXPECT_EQ(device_id->size(), 36u);
  ASSERT_TRUE(server::auth_login(session, "ann@example.com", "pw").ok());
  auto logins = standin.requests_to("/api/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[1].body.find("\"device_id\":\"" + *device_id + "\""), std::string::npos);
  EXPECT_TRUE(standin.is_access_token_valid(*session.get("auth_access_token")));
}

// An empty row counts as a stored id, so login neither replaces it nor makes a new one. The
// closing quote in the searched text matters: without it any device id would match.
TEST_F(AccountTest, AnEmptyStoredDeviceIdIsSentAsItIs) {
  session.set("auth_device_id", "");
  ASSERT_TRUE(server::auth_login(session, "ann@example.com", "pw").ok());
  EXPECT_NE(standin.requests_to("/api/auth/login").at(0).body.find(R"("device_id":"",)"),
            std::string::npos);
  EXPECT_EQ(session.get("auth_device_id"), "");
}

TEST_F(AccountTest, AFailedLoginLeavesTheSessionAlone) {
  const std::string unreadable = "Failed to parse response: error decoding response body";
  struct Case {
    ScriptedAnswer answer;
    std::string text;
  };
  // Two groups of answers. A failing status gives the body's `error` text, even when that is
  // empty, and "Login failed" when no such text can be read. A success whose body breaks the
  // strict reading rules (missing `email_verified`, an id of 7.5, a repeated key, no JSON) gives
  // the parse error.
  const Case cases[] = {
      {{.status = 401, .body = R"({"error":"Invalid email or password"})"},
       "Invalid email or password"},
      {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"}, "Login failed"},
      {{.status = 503, .body = ""}, "Login failed"},
      {{.status = 400, .body = R"({"error":""})"}, ""},
      {{.status = 400, .body = R"({"message":"no error key"})"}, "Login failed"},
      {{.body = R"({"access_token":"a","refresh_token":"r","user":{"id":1,"email":"e"}})"},
       unreadable},
      {{.body =
            R"({"access_token":"a","refresh_token":"r","user":{"id":7.5,"email":"e","email_verified":true}})"},
       unreadable},
      {{.body =
            R"({"access_token":"a","access_token":"b","refresh_token":"r","user":{"id":1,"email":"e","email_verified":true}})"},
       unreadable},
      {{.body = "not json"}, unreadable},
  };
  // Every row gets a recognisable old value, so a partial write would show up in the comparison.
  // The device id is preset too, since login would otherwise create one and change the store.
  for (const auto& key : kSessionKeys) session.set(key, std::string("old-") + key);
  session.set("auth_device_id", "dev");
  auto before = session.all();
  for (const auto& c : cases) {
    standin.script("POST", "/api/auth/login", c.answer);
    EXPECT_EQ(server::auth_login(session, "ann@example.com", "pw").error(), c.text)
        << c.answer.body;
    EXPECT_EQ(session.all(), before) << c.answer.body;
  }
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 0u);  // a refused login is never refreshed
  EXPECT_EQ(standin.count("POST", "/api/auth/login"), std::size(cases));
}

// The device id is created and stored before the request goes out, so it remains even though the
// connection is refused. The next attempt can then present the same id.
TEST_F(AccountTest, LoginWhileTheServerIsDownStillMakesTheDeviceId) {
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  ASSERT_TRUE(server::set_server_base_url_for_testing(base));
  EXPECT_EQ(
      server::auth_login(session, "ann@example.com", "pw").error(),
      "Unable to connect to server: error sending request for url (" + base + "/api/auth/login)");
  EXPECT_TRUE(session.get("auth_device_id").has_value());
  EXPECT_FALSE(session.get("auth_access_token").has_value());
}

// The two failures lie on either side of the request. Without a device id nothing is sent, hence
// the count of zero, checked before the second login. A failing save comes after the server has
// accepted the login, and still turns the command into an error.
TEST_F(AccountTest, LoginStoreFailuresGiveTheStoreText) {
  const std::string store_text = "Database error: Query is not read-only";
  MemorySession no_device;
  no_device.fail(MemorySession::Op::GetOrCreateDevice);
  EXPECT_EQ(server::auth_login(no_device, "ann@example.com", "pw").error(), store_text);
  EXPECT_EQ(standin.count("POST", "/api/auth/login"), 0u);

  MemorySession no_save;
  no_save.fail(MemorySession::Op::SaveSession);
  EXPECT_EQ(server::auth_login(no_save, "ann@example.com", "pw").error(), store_text);
}

// The three commands share one pattern, so each of them runs through the same seven answers, 21
// runs in all. Only the path and the fallback text differ.
TEST_F(AccountTest, MessageCommandsPassTheServerTextsOrTheirFallbacks) {
  const std::string unreadable = "Failed to parse response: error decoding response body";
  struct Command {
    std::string path;
    std::function<server::ServerResult<std::string>()> run;
    std::string fallback;
  };
  const Command commands[] = {
      {"/api/auth/register", [] { return server::auth_register("new@example.com", "pw"); },
       "Registration failed"},
      {"/api/auth/forgot-password", [] { return server::auth_forgot_password("ann@example.com"); },
       "Failed to send reset email"},
      {"/api/auth/reset-password", [] { return server::auth_reset_password("tok", "pw2"); },
       "Failed to reset password"},
  };
  struct Case {
    ScriptedAnswer answer;
    bool ok;
    std::string text;  // empty: the command's fallback
  };
  const Case cases[] = {
      {{.status = 201, .body = R"({"message":"Created, check your mail"})"},
       true,
       "Created, check your mail"},
      {{.status = 200, .body = R"({"message":"","other":1})"}, true, ""},
      {{.status = 200, .body = R"({"status":"ok"})"}, false, unreadable},
      {{.status = 409, .body = R"({"error":"Email already registered"})"},
       false,
       "Email already registered"},
      {{.status = 401, .body = R"({"error":"nope"})"}, false, "nope"},
      {{.status = 500, .body = "<html>"}, false, ""},
      {{.status = 502, .body = ""}, false, ""},
  };
  for (const auto& command : commands) {
    for (const auto& c : cases) {
      standin.script("POST", command.path, c.answer);
      auto result = command.run();
      ASSERT_EQ(result.ok(), c.ok) << command.path << " " << c.answer.body;
      // An empty expected text means the fallback only for a failure. For a success it is the
      // message itself: `{"message":""}` must give "", whereas a 500 with "<html>" must give, for
      // registration, "Registration failed".
      std::string expected = !c.ok && c.text.empty() ? command.fallback : c.text;
      EXPECT_EQ(result.ok() ? *result : result.error(), expected)
          << command.path << " " << c.answer.body;
    }
  }
  EXPECT_TRUE(session.all().empty());  // none of them touches the session
}

TEST_F(AccountTest, PasswordResetRoundTrip) {
  auto sent = server::auth_forgot_password("ann@example.com");
  ASSERT_TRUE(sent.ok()) << sent.error();
  auto token = standin.reset_token("ann@example.com");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(server::auth_reset_password("wrong", "new-pw").error(),
            "Invalid or expired reset token");
  ASSERT_TRUE(server::auth_reset_password(*token, "new-pw").ok());
  EXPECT_EQ(server::auth_login(session, "ann@example.com", "pw").error(),
            "Invalid email or password");
  EXPECT_TRUE(server::auth_login(session, "ann@example.com", "new-pw").ok());
}

TEST_F(AccountTest, LogoutEmptiesTheSessionWhateverTheServerDoes) {
  struct Case {
    std::string name;
    // A missing row and an empty one are separate cases with the same outcome: there is nothing to
    // revoke, so no request is sent.
    std::optional<std::string> refresh_token;  // nullopt: no row
    std::function<void(StandinServer&)> arrange;
    bool server_down;
    size_t logout_requests;
  };
  const Case cases[] = {
      {"served", "rt-x", [](StandinServer&) {}, false, 1},
      {"500", "rt-x",
       [](StandinServer& s) { s.script("POST", "/api/auth/logout", {.status = 500}); }, false, 1},
      {"accepted then dropped", "rt-x",
       [](StandinServer& s) {
         // A success whose body is not JSON. Logout succeeds all the same, so its outcome does not
         // depend on what the answer says.
         s.script("POST", "/api/auth/logout", {.status = 200, .body = "{bad"});
       },
       false, 1},
      {"server down", "rt-x", [](StandinServer&) {}, true, 0},
      {"empty token", "", [](StandinServer&) {}, false, 0},
      {"no token row", std::nullopt, [](StandinServer&) {}, false, 0},
  };
  for (const auto& c : cases) {
    MemorySession store;
    // The request log is shared by all cases; emptying it makes the count below belong to this
    // case alone.
    standin.clear_log();
    for (const auto& key : kSessionKeys) store.set(key, "v");
    store.set("auth_device_id", "dev");
    if (c.refresh_token)
      store.set("auth_refresh_token", *c.refresh_token);
    else
      store.erase("auth_refresh_token");
    c.arrange(standin);
    if (c.server_down) {
      ASSERT_TRUE(server::set_server_base_url_for_testing("http://127.0.0.1:" +
                                                          std::to_string(closed_port())));
    }
    EXPECT_TRUE(server::auth_logout(store).ok()) << c.name;
    ASSERT_TRUE(server::set_server_base_url_for_testing(standin.base_url()));
    EXPECT_EQ(standin.count("POST", "/api/auth/logout"), c.logout_requests) << c.name;
    // Logout writes empty strings instead of removing rows. Even the case that began without a
    // refresh token row ends with an empty one.
    for (const auto& key : kSessionKeys) EXPECT_EQ(store.get(key), "") << c.name << " " << key;
    EXPECT_EQ(store.get("auth_device_id"), "dev") << c.name;
    standin.clear_scripts();
  }
}

// The body is compared whole, so the refresh token must be its only key.
TEST_F(AccountTest, LogoutRevokesTheRefreshTokenOnTheServer) {
  TokenPair pair = sign_in();
  ASSERT_TRUE(server::auth_logout(session).ok());
  EXPECT_FALSE(standin.is_refresh_token_valid(pair.refresh_token));
  EXPECT_EQ(standin.requests_to("/api/auth/logout").at(0).body,
            R"({"refresh_token":")" + pair.refresh_token + "\"}");
}

// If the refresh token cannot be loaded, logout stops before sending or clearing anything. The
// second store is empty, so logout goes straight to clearing, and that failure is reported, unlike
// a failure of the server.
TEST_F(AccountTest, LogoutStoreFailures) {
  const std::string store_text = "Database error: Query is not read-only";
  sign_in();
  session.fail(MemorySession::Op::LoadRefresh);
  auto before = session.all();
  EXPECT_EQ(server::auth_logout(session).error(), store_text);
  EXPECT_EQ(session.all(), before);
  EXPECT_EQ(standin.count("POST", "/api/auth/logout"), 0u);

  MemorySession no_clear;
  no_clear.fail(MemorySession::Op::Clear);
  EXPECT_EQ(server::auth_logout(no_clear).error(), store_text);
}

}  // namespace
}  // namespace sealbook::testing
