#include "server/authorized.h"

#include <gtest/gtest.h>

#include <thread>

#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

using server::MessageResponse;
using server::ServerResult;

constexpr const char* kPath = "/api/backup/status";

// The overloads let a test choose how much to supply; the shortest uses the fixture's session.
// Unless a client is passed in, each run makes its own, so concurrent runs share the session but
// no HTTP client.
class AuthorizedTest : public ServerFixture {
 protected:
  // The request is built with a method and a path only. The bearer header that the tests find on
  // the server side is therefore added by the wrapper.
  ServerResult<MessageResponse> run(server::HttpClient& client, server::SessionStore& store) {
    return server::authorized_backup_request<MessageResponse>(client, store, [] {
      return ServerResult<server::HttpRequest>(server::HttpRequest{.method = "GET", .path = kPath});
    });
  }
  ServerResult<MessageResponse> run(server::SessionStore& store) {
    server::HttpClient client;
    return run(client, store);
  }
  ServerResult<MessageResponse> run() { return run(session); }
  // The text is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
  static ScriptedAnswer message(std::string text) {
    return {.status = 200, .body = R"({"message":")" + text + R"("})"};
  }
};

// A missing token and an empty one give the same answer, while a store that cannot be read gives
// its own error. In all three runs the command ends before a request is made.
TEST_F(AuthorizedTest, NoStoredTokenSendsNothing) {
  EXPECT_EQ(run().error(), "Not logged in");
  session.set("auth_access_token", "");
  EXPECT_EQ(run().error(), "Not logged in");
  session.fail(MemorySession::Op::LoadAccess);
  EXPECT_EQ(run().error(), "Database error: Query is not read-only");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AuthorizedTest, AnswersAreReadByStatusClass) {
  sign_in();
  struct Case {
    ScriptedAnswer answer;
    bool ok;
    std::string text;  // the message, or the error text
  };
  // A 2xx body must hold a readable message: extra keys pass, a repeated key does not. For other
  // statuses the body's `error` text is used, even if empty, and "Request failed" stands in when
  // there is none.
  const Case cases[] = {
      {message("fine"), true, "fine"},
      {{.status = 201, .body = R"({"message":"made","extra":[1]})"}, true, "made"},
      {{.status = 200, .body = "<html>"},
       false,
       "Failed to parse response: error decoding response body"},
      {{.status = 200, .body = R"({"message":"a","message":"b"})"},
       false,
       "Failed to parse response: error decoding response body"},
      {{.status = 400, .body = R"({"error":"Bad thing","code":3})"}, false, "Bad thing"},
      {{.status = 500, .body = R"({"error":""})"}, false, ""},
      {{.status = 500, .body = "<html>boom</html>", .content_type = "text/html"},
       false,
       "Request failed"},
      {{.status = 404, .body = ""}, false, "Request failed"},
      {{.status = 409, .body = R"({"detail":"x"})"}, false, "Request failed"},
      {{.status = 302, .body = R"({"error":"moved"})"}, false, "moved"},  // no Location: an answer
  };
  for (const auto& c : cases) {
    standin.script("GET", kPath, c.answer);
    auto result = run();
    ASSERT_EQ(result.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? result->message : result.error(), c.text);
  }
  // None of the failures above is a 401, and only that status may cost a refresh.
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 0u);
}

TEST_F(AuthorizedTest, An401IsRefreshedOnceAndRepeatedWithTheNewToken) {
  TokenPair old_pair = sign_in();
  standin.expire_access_token(old_pair.access_token);
  // Scripts for one path are used in the order they were added: the first attempt gets the 401,
  // the repeat gets the message.
  standin.script("GET", kPath, {.status = 401, .body = R"({"error":"expired"})"});
  standin.script("GET", kPath, message("after refresh"));

  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->message, "after refresh");

  auto calls = standin.requests_to(kPath);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + old_pair.access_token);
  std::string new_access = *session.get("auth_access_token");
  EXPECT_NE(new_access, old_pair.access_token);
  EXPECT_EQ(calls[1].header("authorization"), "Bearer " + new_access);
  EXPECT_TRUE(standin.is_access_token_valid(new_access));
  EXPECT_FALSE(standin.is_refresh_token_valid(old_pair.refresh_token));  // rotated
  EXPECT_TRUE(standin.is_refresh_token_valid(*session.get("auth_refresh_token")));
  auto refresh = standin.requests_to("/api/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  // The refresh identifies itself by the stored device id and the old refresh token in its body.
  // It carries no bearer header, since the access token has just been refused.
  EXPECT_EQ(refresh[0].body,
            R"({"device_id":"device-1","refresh_token":")" + old_pair.refresh_token + "\"}");
  EXPECT_FALSE(refresh[0].header("authorization").has_value());
}

// Each run meets two 401s: one refresh, one repeat, then the second 401 is read like any other
// error. Two runs thus make 4 GETs and 2 refreshes; a refresh on every 401 could loop without end.
TEST_F(AuthorizedTest, ASecond401IsAnErrorAnswerNotAnotherRefresh) {
  sign_in();
  standin.script("GET", kPath, {.status = 401});
  standin.script("GET", kPath, {.status = 401, .body = R"({"error":"still no"})"});
  EXPECT_EQ(run().error(), "still no");
  standin.script("GET", kPath, {.status = 401});
  standin.script("GET", kPath, {.status = 401});
  EXPECT_EQ(run().error(), "Request failed");
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 2u);
  EXPECT_EQ(standin.count("GET", kPath), 4u);
}

struct RefreshCase {
  std::string name;
  // Called after signing in, so it can damage a store that is otherwise complete as well as script
  // the refresh answer.
  std::function<void(StandinServer&, MemorySession&)> arrange;
  std::string text;
  bool session_cleared;
  // Zero where the command fails before it has everything the refresh body needs.
  size_t refresh_requests;
};

TEST_F(AuthorizedTest, RefreshFailuresEndTheCommandWithTheirTexts) {
  const std::string expired = "Session expired, please login again";
  auto answer = [](int status, std::string body) {
    return [status, body](StandinServer& s, MemorySession&) {
      s.script("POST", "/api/auth/refresh", {.status = status, .body = body});
    };
  };
  // What decides is whether the server refused the token or merely could not serve the request.
  // 400, 401, 403, 404 and 422 clear the session; 408, 429, 500 and 503 keep it, so a later
  // command can try again. An unreadable 200 also keeps the old rows: a new access token without
  // its refresh token is not stored by halves.
  const RefreshCase cases[] = {
      {"400", answer(400, R"({"error":"bad"})"), expired, true, 1},
      {"401", answer(401, ""), expired, true, 1},
      {"403", answer(403, R"({"error":"banned"})"), expired, true, 1},
      // Any other refusal ends the session too, or every later command fails on a dead token.
      {"404", answer(404, R"({"error":"Unknown token"})"), expired, true, 1},
      {"422", answer(422, R"({"error":"Malformed token"})"), expired, true, 1},
      {"408 is a pause, not a refusal", answer(408, ""), "Token refresh failed", false, 1},
      {"500 with error", answer(500, R"({"error":"Database down"})"), "Database down", false, 1},
      {"503 without", answer(503, "<html>"), "Token refresh failed", false, 1},
      {"429", answer(429, ""), "Token refresh failed", false, 1},
      {"200 lacking refresh_token", answer(200, R"({"access_token":"new"})"),
       "Failed to parse response: error decoding response body", false, 1},
      {"no refresh token",
       [](StandinServer&, MemorySession& m) { m.set("auth_refresh_token", ""); },
       "No refresh token available", false, 0},
      {"no device id", [](StandinServer&, MemorySession& m) { m.erase("auth_device_id"); },
       "No device ID", false, 0},
      {"device id unreadable",
       [](StandinServer&, MemorySession& m) { m.fail(MemorySession::Op::LoadDevice); },
       "Database error: Query is not read-only", false, 0},
      {"tokens cannot be stored",
       [](StandinServer&, MemorySession& m) { m.fail(MemorySession::Op::SaveTokens); },
       "Database error: Query is not read-only", false, 1},
  };
  for (const auto& c : cases) {
    MemorySession store;
    standin.clear_log();
    TokenPair pair = sign_in(store);
    store.set("auth_user_email", "ann@example.com");
    standin.script("GET", kPath, {.status = 401});
    // Must follow the sign-in, which would otherwise write over the rows this step empties or
    // removes.
    c.arrange(standin, store);

    EXPECT_EQ(run(store).error(), c.text) << c.name;
    EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), c.refresh_requests) << c.name;
    EXPECT_EQ(standin.count("GET", kPath), 1u) << c.name;  // never repeated
    if (c.session_cleared) {
      // Clearing blanks the user's rows as well as the tokens but spares the device id, as logout
      // does.
      EXPECT_EQ(store.get("auth_access_token"), "") << c.name;
      EXPECT_EQ(store.get("auth_refresh_token"), "") << c.name;
      EXPECT_EQ(store.get("auth_user_email"), "") << c.name;
      EXPECT_EQ(store.get("auth_device_id"), "device-1") << c.name;
    } else {
      EXPECT_EQ(store.get("auth_access_token"), pair.access_token) << c.name;
      EXPECT_EQ(store.get("auth_user_email"), "ann@example.com") << c.name;
    }
    // Drops answers that went unused, such as a scripted refresh that was not reached, before the
    // next case begins.
    standin.clear_scripts();
  }
}

// The caller names the token that was refused. If the store already holds a different one, another
// command has refreshed in the meantime, and that token is returned without a request.
TEST_F(AuthorizedTest, ARefreshThatFindsNewerTokensSendsNothing) {
  TokenPair pair = sign_in();
  auto result = server::refresh_access_token(session, "the token that was refused");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, pair.access_token);
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 0u);
}

TEST_F(AuthorizedTest, AnUnreachableRefreshKeepsTheSession) {
  TokenPair pair = sign_in();
  ASSERT_TRUE(
      server::set_server_base_url_for_testing("http://127.0.0.1:" + std::to_string(closed_port())));
  // Passing the token that is still stored forces a real attempt. A failed connection says nothing
  // about the token's validity, so the session must stay.
  auto failed = server::refresh_access_token(session, pair.access_token);
  EXPECT_EQ(failed.error(), "Unable to connect to server. Please check your internet connection.");
  EXPECT_EQ(session.get("auth_access_token"), pair.access_token);
}

TEST_F(AuthorizedTest, TwoConcurrent401sShareOneRefresh) {
  TokenPair pair = sign_in();
  standin.expire_access_token(pair.access_token);
  // A slow refresh: the second command meets its 401 while the first is refreshing.
  standin.script("POST", "/api/auth/refresh",
                 {.status = 200,
                  .body = R"({"access_token":"at-new","refresh_token":"rt-new"})",
                  .delay = std::chrono::milliseconds(400)});
  // A standing answer, not one used up per request: both first attempts and both repeats get a
  // 401, whichever order the threads run in.
  standin.script_always("GET", kPath, {.status = 401});

  // Sized before the threads start, so each writes its own element and no lock is needed. The
  // index is captured by value because the loop goes on changing it.
  std::vector<std::string> outcomes(2);
  std::vector<std::thread> commands;
  for (int i = 0; i < 2; ++i) {
    commands.emplace_back([&, i] {
      auto r = run();
      outcomes[i] = r.ok() ? r->message : r.error();
    });
  }
  for (auto& t : commands) t.join();

  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 1u);
  // One save along with one refresh: the waiting command takes the stored pair. A second refresh
  // would send a refresh token that the first had already used up.
  EXPECT_EQ(session.token_saves(), 1);
  EXPECT_EQ(session.get("auth_access_token"), "at-new");
  auto calls = standin.requests_to(kPath);
  ASSERT_EQ(calls.size(), 4u);  // each command: first attempt and one repeat
  int repeats_with_new = 0;
  // Each comparison adds 0 or 1. Of the four calls, the two repeats must carry the new token,
  // which shows that the command that did not refresh picked it up as well.
  for (const auto& c : calls) repeats_with_new += c.header("authorization") == "Bearer at-new";
  EXPECT_EQ(repeats_with_new, 2);
  EXPECT_EQ(outcomes[0], "Request failed");  // the standing 401 answers the repeats too
  EXPECT_EQ(outcomes[1], "Request failed");
}

}  // namespace
}  // namespace sealbook::testing
