#include "server/session_store.h"

#include "database/store.h"

namespace sealbook::server {

namespace {

// The record store's session operations; they protect the tokens at rest themselves.
class RecordStoreSession final : public SessionStore {
 public:
  Result<std::optional<std::string>> load_access_token() override { return db_load_access_token(); }
  Result<std::optional<std::string>> load_refresh_token() override {
    return db_load_refresh_token();
  }
  Result<std::optional<std::string>> load_device_id() override { return db_load_device_id(); }
  Result<std::string> get_or_create_device_id() override { return db_get_or_create_device_id(); }
  Result<void> save_auth_session(const std::string& access_token, const std::string& refresh_token,
                                 const ServerUser& user) override {
    return db_save_auth_session(access_token, refresh_token,
                                SessionAccount{user.id, user.email, user.email_verified});
  }
  Result<void> save_tokens(const std::string& access_token,
                           const std::string& refresh_token) override {
    return db_save_tokens(access_token, refresh_token);
  }
  Result<void> save_user_profile(const ServerUser& user) override {
    return db_save_user_profile(user.email, user.email_verified);
  }
  Result<void> clear_auth_session() override { return db_clear_auth_session(); }
};

}  // namespace

SessionStore& record_store_session() {
  static RecordStoreSession session;
  return session;
}

}  // namespace sealbook::server
