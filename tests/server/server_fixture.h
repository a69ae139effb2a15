// A fixture that points the server client at a fresh stand-in server, with a session kept in
// memory, and puts the process back as it was afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "server/memory_session.h"
#include "server/server_config.h"
#include "server/standin_server.h"

namespace sealbook::testing {

// The client must reach loopback directly, whatever proxy the environment names.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_proxy_environment();
    ASSERT_TRUE(server::set_server_base_url_for_testing(standin.base_url()));
    standin.add_account(
        {.id = 42, .email = "ann@example.com", .password = "pw", .email_verified = true});
  }
  void TearDown() override {
    (void)server::set_server_base_url_for_testing("");
    server::set_http_timeouts_for_testing({});
  }

  // Signs ann in on the stand-in and stores the pair as a login would.
  TokenPair sign_in() { return sign_in(session); }
  TokenPair sign_in(MemorySession& into) {
    TokenPair pair = standin.issue_tokens("ann@example.com");
    into.login_as(pair.access_token, pair.refresh_token);
    into.set("auth_device_id", "device-1");
    return pair;
  }

  StandinServer standin;
  MemorySession session;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace sealbook::testing
