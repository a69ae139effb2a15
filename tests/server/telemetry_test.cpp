#include "server/telemetry.h"

#include <gtest/gtest.h>

#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

class TelemetryTest : public ServerFixture {};

TEST_F(TelemetryTest, FirstPingMakesTheDeviceIdAndSendsItWithoutAuthorization) {
  sign_in();  // a session exists, yet the ping carries no token
  // Removes any stored id so that the first ping has to make one; the second must then send that
  // same id.
  session.erase("auth_device_id");
  ASSERT_TRUE(server::send_telemetry_ping(session).ok());
  auto device_id = session.get("auth_device_id");
  ASSERT_TRUE(device_id.has_value());
  ASSERT_TRUE(server::send_telemetry_ping(session).ok());
  auto pings = standin.requests_to("/api/telemetry/ping");
  ASSERT_EQ(pings.size(), 2u);
  for (const auto& ping : pings) {
    // Compared as exact text, so key order, spacing, version and platform all matter; a new
    // version or platform needs a change here.
    EXPECT_EQ(ping.body, R"({"app_version":"0.6.6","device_id":")" + *device_id +
                             R"(","platform":"linux-x86_64"})");
    EXPECT_FALSE(ping.header("authorization").has_value());
  }
}

TEST_F(TelemetryTest, StatusTextsAndFailures) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<std::string> error;
  };
  // Success depends on the status alone: 200 with a body that is no JSON passes, while 304 fails
  // although it is no error status.
  const Case cases[] = {
      {{.status = 200, .body = "not even json"}, std::nullopt},
      {{.status = 204}, std::nullopt},
      {{.status = 503, .body = R"({"error":"maintenance"})"},
       "Telemetry ping returned status: 503 Service Unavailable"},
      {{.status = 599}, "Telemetry ping returned status: 599 <unknown status code>"},
      {{.status = 404}, "Telemetry ping returned status: 404 Not Found"},
      {{.status = 401}, "Telemetry ping returned status: 401 Unauthorized"},
      {{.status = 304}, "Telemetry ping returned status: 304 Not Modified"},
  };
  for (const auto& c : cases) {
    standin.script("POST", "/api/telemetry/ping", c.answer);
    auto result = server::send_telemetry_ping(session);
    // Turns success into nullopt so that one comparison covers both outcomes.
    EXPECT_EQ(result.ok() ? std::nullopt : std::optional(result.error()), c.error)
        << c.answer.status;
  }
  // Even the 401 above must not set off a token refresh.
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 0u);
}

TEST_F(TelemetryTest, UnreachableServerAndStoreFailure) {
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  ASSERT_TRUE(server::set_server_base_url_for_testing(base));
  EXPECT_EQ(
      server::send_telemetry_ping(session).error(),
      "Telemetry ping failed: error sending request for url (" + base + "/api/telemetry/ping)");

  // The base URL still names the closed port, so a database error instead of a connection error
  // shows that the device id is fetched before anything is sent.
  MemorySession broken;
  broken.fail(MemorySession::Op::GetOrCreateDevice);
  EXPECT_EQ(server::send_telemetry_ping(broken).error(), "Database error: Query is not read-only");
}

}  // namespace
}  // namespace sealbook::testing
