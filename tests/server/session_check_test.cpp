#include <gtest/gtest.h>

#include <functional>

#include "server/account.h"
#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

const char* const kMe = "/api/auth/me";
const char* const kRefresh = "/api/auth/refresh";
const std::string kUnreadable = "Failed to parse response: error decoding response body";
const std::string kFreshTokens = R"({"access_token":"at-new","refresh_token":"rt-new"})";

// What the check may leave behind, set against the snapshot or the signed-in pair. Cleared spares
// auth_device_id, and NewTokens expects the old profile to remain.
enum class Keys { Unchanged, Cleared, NewTokens, NewProfile };

struct Case {
  std::string name;
  std::function<void(StandinServer&, MemorySession&)> arrange;
  std::variant<std::nullptr_t, std::string, server::ServerUser> result;  // null, error text, user
  Keys keys;
  size_t me_requests;
  size_t refresh_requests;
};

ScriptedAnswer status(int code, std::string body = "") {
  return {.status = code, .body = std::move(body)};
}

// The answers are captured by value because the lambda runs later, from the table loop, when the
// argument is gone.
auto me_answers(std::vector<ScriptedAnswer> answers) {
  return [answers](StandinServer& s, MemorySession&) {
    for (const auto& a : answers) s.script("GET", kMe, a);
  };
}

auto me_then_refresh(std::vector<ScriptedAnswer> me, ScriptedAnswer refresh) {
  return [me, refresh](StandinServer& s, MemorySession&) {
    for (const auto& a : me) s.script("GET", kMe, a);
    s.script("POST", kRefresh, refresh);
  };
}

class SessionCheckTest : public ServerFixture {};

TEST_F(SessionCheckTest, OutcomesAndWhatTheyLeaveInTheSession) {
  const std::string other_user =
      R"({"user":{"id":7,"email":"new@example.com","email_verified":false}})";
  const server::ServerUser ann{42, "ann@example.com", true};
  const server::ServerUser renamed{7, "new@example.com", false};
  // A null result covers two kinds of outcome: 403, 404 and a refused refresh clear the session,
  // while 429 and 5xx keep it. A second 401 after a refresh clears the session and does not
  // refresh again.
  const Case cases[] = {
      {"valid token", [](StandinServer&, MemorySession&) {}, ann, Keys::NewProfile, 1, 0},
      {"profile changed", me_answers({status(200, other_user)}), renamed, Keys::NewProfile, 1, 0},
      {"profile not storable",
       [](StandinServer&, MemorySession& m) { m.fail(MemorySession::Op::SaveProfile); },
       std::string("Database error: Query is not read-only"), Keys::Unchanged, 1, 0},
      {"user null", me_answers({status(200, R"({"user":null})")}), kUnreadable, Keys::Unchanged, 1,
       0},
      {"403", me_answers({status(403)}), nullptr, Keys::Cleared, 1, 0},
      {"404", me_answers({status(404)}), nullptr, Keys::Cleared, 1, 0},
      {"500 keeps the session", me_answers({status(500, R"({"error":"down"})")}), nullptr,
       Keys::Unchanged, 1, 0},
      {"503 keeps the session", me_answers({status(503)}), nullptr, Keys::Unchanged, 1, 0},
      {"429 keeps the session", me_answers({status(429)}), nullptr, Keys::Unchanged, 1, 0},
      {"401, no refresh token",
       [](StandinServer& s, MemorySession& m) {
         s.script("GET", kMe, status(401));
         // With the refresh token emptied, the 401 ends the check without a refresh request, hence
         // the count of 0.
         m.set("auth_refresh_token", "");
       },
       nullptr, Keys::Unchanged, 1, 0},
      {"401, refresh refused", me_then_refresh({status(401)}, status(401)), nullptr, Keys::Cleared,
       1, 1},
      {"401, refresh 500", me_then_refresh({status(401)}, status(500)), nullptr, Keys::Unchanged, 1,
       1},
      {"401, refresh, 200",
       me_then_refresh({status(401), status(200, other_user)}, status(200, kFreshTokens)), renamed,
       Keys::NewTokens, 2, 1},
      {"401, refresh, 500", me_then_refresh({status(401), status(500)}, status(200, kFreshTokens)),
       nullptr, Keys::NewTokens, 2, 1},
      {"401, refresh, 401", me_then_refresh({status(401), status(401)}, status(200, kFreshTokens)),
       nullptr, Keys::Cleared, 2, 1},
      {"401, refresh, unreadable",
       me_then_refresh({status(401), status(200, "{}")}, status(200, kFreshTokens)), kUnreadable,
       Keys::NewTokens, 2, 1},
      {"401, no device id yet",
       [](StandinServer& s, MemorySession& m) {
         s.script("GET", kMe, status(401));  // the stand-in's own refresh and /me follow
         m.erase("auth_device_id");
       },
       ann, Keys::NewTokens, 2, 1},
  };
  for (const auto& c : cases) {
    MemorySession store;
    standin.clear_log();
    standin.clear_scripts();
    TokenPair pair = sign_in(store);
    store.set("auth_user_id", "42");
    store.set("auth_user_email", "old@example.com");
    store.set("auth_email_verified", "true");
    // Runs after sign-in so that a row can override what that stored, and before the snapshot so
    // that its own edits do not count as changes made by the check.
    c.arrange(standin, store);
    auto before = store.all();

    auto result = server::auth_check_session(store);
    if (auto* text = std::get_if<std::string>(&c.result)) {
      // error() is read only on a failed result; a success turns into a text that matches no row.
      EXPECT_EQ(result.ok() ? "(no error)" : result.error(), *text) << c.name;
    } else if (auto* user = std::get_if<server::ServerUser>(&c.result)) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, std::optional(*user)) << c.name;
    } else {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_FALSE(result->has_value()) << c.name;
    }
    EXPECT_EQ(standin.count("GET", kMe), c.me_requests) << c.name;
    EXPECT_EQ(standin.count("POST", kRefresh), c.refresh_requests) << c.name;

    auto after = store.all();
    switch (c.keys) {
      case Keys::Unchanged: EXPECT_EQ(after, before) << c.name; break;
      case Keys::Cleared:
        for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_user_id",
                                "auth_user_email", "auth_email_verified"}) {
          EXPECT_EQ(after[key], "") << c.name << " " << key;
        }
        EXPECT_FALSE(after["auth_device_id"].empty()) << c.name;
        break;
      case Keys::NewTokens:
        EXPECT_NE(after["auth_access_token"], pair.access_token) << c.name;
        EXPECT_EQ(after["auth_user_email"], "old@example.com")
            << c.name;  // profile not stored here
        break;
      case Keys::NewProfile: {
        // std::get throws unless the row's result is a user, so NewProfile only fits rows that
        // expect one.
        auto user = std::get<server::ServerUser>(c.result);
        EXPECT_EQ(after["auth_user_email"], user.email) << c.name;
        EXPECT_EQ(after["auth_email_verified"], user.email_verified ? "true" : "false") << c.name;
        EXPECT_EQ(after["auth_access_token"], pair.access_token) << c.name;
        break;
      }
    }
  }
}

TEST_F(SessionCheckTest, NoTokenMeansNobodyWithoutARequest) {
  auto absent = server::auth_check_session(session);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  session.set("auth_access_token", "");
  auto empty = server::auth_check_session(session);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(SessionCheckTest, SendFailuresAreErrorsAndKeepTheSession) {
  sign_in();
  auto before = session.all();
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  ASSERT_TRUE(server::set_server_base_url_for_testing(base));
  EXPECT_EQ(
      server::auth_check_session(session).error(),
      "Unable to connect to server: error sending request for url (" + base + "/api/auth/me)");
  EXPECT_EQ(session.all(), before);

  // A line break cannot stand in a header value, so the request fails while being built, before
  // any connection; that is why the text lacks the URL.
  session.set("auth_access_token", "bad\ntoken");
  EXPECT_EQ(server::auth_check_session(session).error(),
            "Unable to connect to server: builder error");
  EXPECT_EQ(session.get("auth_access_token"), "bad\ntoken");
}

}  // namespace
}  // namespace sealbook::testing
