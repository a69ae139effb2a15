// The stand-in's own log and rules, as later suites rely on them.
#include "server/standin_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace sealbook::testing {
namespace {

// Covers an upload that is accepted and a pull that is refused, because both must end up in the
// log.
TEST(StandinServer, LogsTheRawTargetHeadersAndMultipartParts) {
  StandinServer standin;
  // The tokens are issued before the account is added, and the upload with them must still get
  // 200.
  TokenPair pair = standin.issue_tokens("nobody@example.com");
  standin.add_account({.id = 1, .email = "nobody@example.com", .password = "x"});
  httplib::Client client("127.0.0.1", standin.port());
  httplib::Headers headers = {{"Authorization", "Bearer " + pair.access_token}};
  httplib::MultipartFormDataItems items = {
      {"backup_type", "manual", "", ""},
      {"backup", R"({"backup_version":"1"})", "backup.json", "application/json"},
  };
  auto upload = client.Post("/api/backup/upload", headers, items);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  // The query holds an escaped "+" so that the target check below can tell the raw text (%2B) from
  // a decoded one.
  auto pull = client.Get("/api/sync/pull?since=a%2Bb&limit=100");
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->status, 401);  // no token

  auto log = standin.requests();
  // Stops the test here on a wrong size, since the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  ASSERT_EQ(log[0].parts.size(), 2u);  // by name: "backup" before "backup_type"
  EXPECT_EQ(log[0].parts[0].name, "backup");
  EXPECT_EQ(log[0].parts[0].filename, "backup.json");
  EXPECT_EQ(log[0].parts[0].content, R"({"backup_version":"1"})");
  EXPECT_EQ(log[0].header("AUTHORIZATION"), "Bearer " + pair.access_token);
  EXPECT_EQ(log[1].target, "/api/sync/pull?since=a%2Bb&limit=100");
  EXPECT_EQ(log[1].path, "/api/sync/pull");
  // httplib adds the peer's address to a request's headers as REMOTE_ADDR; the log must leave that
  // out.
  for (const auto& name : log[1].header_names()) EXPECT_NE(name, "remote_addr");
}

TEST(StandinServer, ScriptsAreUsedInOrderThenTheRouteAnswersAgain) {
  StandinServer standin;
  standin.script("POST", "/api/telemetry/ping", {.status = 503});
  standin.script("POST", "/api/telemetry/ping", {.status = 201, .body = "made"});
  httplib::Client client("127.0.0.1", standin.port());
  EXPECT_EQ(client.Post("/api/telemetry/ping", "{}", "application/json")->status, 503);
  auto second = client.Post("/api/telemetry/ping", "{}", "application/json");
  EXPECT_EQ(second->status, 201);
  EXPECT_EQ(second->body, "made");
  // Both scripts are used up by now, so the third ping reaches the route itself and gets its plain
  // 200.
  EXPECT_EQ(client.Post("/api/telemetry/ping", "{}", "application/json")->status, 200);
  // Scripted answers count as requests too: 503, 201 and 200 make three.
  EXPECT_EQ(standin.count("POST", "/api/telemetry/ping"), 3u);
}

}  // namespace
}  // namespace sealbook::testing
