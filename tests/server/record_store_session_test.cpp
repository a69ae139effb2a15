// The account commands on the real record store: the session lands in its settings, with the
// tokens never written in clear.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/command_table.h"
#include "app/fake_app.h"
#include "database/store.h"
#include "fixtures/temp_store.h"
#include "server/server_fixture.h"

namespace sealbook::testing {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RecordStoreSessionTest : public ServerFixture {
 protected:
  std::string call(CommandId id, Json args = Json::object()) {
    return test_support::call_command(id, std::move(args), app).encode();
  }
  std::string setting(const std::string& key) {
    auto value = db_get_setting(key);
    return value.ok() && value->has_value() ? **value : "<none>";
  }
  fixtures::TempStore store;
  test_support::FakeApp app;
};

TEST_F(RecordStoreSessionTest, LoginStoresTheTokensProtectedAndTheyLoadBackPlain) {
  EXPECT_EQ(call(CommandId::auth_login, {{"email", "ann@example.com"}, {"password", "pw"}}),
            R"({"user":{"id":42,"email":"ann@example.com","email_verified":true}})");
  auto access = db_load_access_token();
  auto refresh = db_load_refresh_token();
  ASSERT_TRUE(access.ok() && access->has_value());
  ASSERT_TRUE(refresh.ok() && refresh->has_value());
  EXPECT_TRUE(standin.is_access_token_valid(**access));
  EXPECT_TRUE(standin.is_refresh_token_valid(**refresh));
  EXPECT_EQ(setting("auth_user_id"), "42");
  EXPECT_EQ(setting("auth_email_verified"), "true");

  std::string bytes;
  // SQLite can keep recent writes in a -wal or -journal file beside the database, so a token in
  // clear could sit there and not in the main file.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    auto path = store.database_path();
    path += suffix;
    if (std::filesystem::exists(path)) bytes += file_bytes(path);
  }
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(**access), std::string::npos);
  EXPECT_EQ(bytes.find(**refresh), std::string::npos);
  EXPECT_NE(bytes.find("ann@example.com"), std::string::npos);  // the file was read whole

  // The session check reads the same tokens back.
  EXPECT_EQ(call(CommandId::auth_check_session),
            R"({"id":42,"email":"ann@example.com","email_verified":true})");
  EXPECT_EQ(standin.requests_to("/api/auth/me").at(0).header("authorization"),
            "Bearer " + **access);
}

TEST_F(RecordStoreSessionTest, LogoutWorksWithTheServerDown) {
  ASSERT_EQ(
      call(CommandId::auth_login, {{"email", "ann@example.com"}, {"password", "pw"}}).rfind("{", 0),
      0u);
  std::string device_id = setting("auth_device_id");
  // Switched only after login, so that logout is the first command to find nobody listening.
  ASSERT_TRUE(
      server::set_server_base_url_for_testing("http://127.0.0.1:" + std::to_string(closed_port())));
  EXPECT_EQ(call(CommandId::auth_logout), "null");
  for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_user_id",
                          "auth_user_email", "auth_email_verified"}) {
    EXPECT_EQ(setting(key), "") << key;
  }
  EXPECT_EQ(setting("auth_device_id"), device_id);
  // An emptied access token means nobody is signed in, with no request sent; a request to the
  // closed port would give an error instead of null.
  EXPECT_EQ(call(CommandId::auth_check_session), "null");
}

TEST_F(RecordStoreSessionTest, TelemetryMakesTheDeviceIdThatLoginThenSends) {
  EXPECT_EQ(call(CommandId::send_telemetry_ping), "null");
  std::string device_id = setting("auth_device_id");
  EXPECT_EQ(device_id.size(), 36u);
  (void)call(CommandId::auth_login, {{"email", "ann@example.com"}, {"password", "pw"}});
  // Finding the id in the login body shows that login took the stored one and did not make
  // another.
  EXPECT_NE(standin.requests_to("/api/auth/login").at(0).body.find(device_id), std::string::npos);
  standin.script("POST", "/api/telemetry/ping", {.status = 503});
  EXPECT_EQ(call(CommandId::send_telemetry_ping),
            R"("Telemetry ping returned status: 503 Service Unavailable")");
}

TEST_F(RecordStoreSessionTest, AnExpiredTokenIsRefreshedIntoTheStore) {
  (void)call(CommandId::auth_login, {{"email", "ann@example.com"}, {"password", "pw"}});
  std::string old_access = **db_load_access_token();
  // Only the access tokens expire, so the check gets a 401, trades the still valid refresh token
  // for a new pair and asks again.
  standin.expire_all_access_tokens();
  EXPECT_EQ(call(CommandId::auth_check_session),
            R"({"id":42,"email":"ann@example.com","email_verified":true})");
  std::string new_access = **db_load_access_token();
  EXPECT_NE(new_access, old_access);
  EXPECT_TRUE(standin.is_access_token_valid(new_access));
}

}  // namespace
}  // namespace sealbook::testing
