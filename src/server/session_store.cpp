#include "server/session_store.h"

namespace sealbook::server {

namespace {

// Stands in until the record store's session operations are linked in: every call fails with the
// store's unavailable error, so nothing pretends to have stored a session.
class UnavailableSession final : public SessionStore {
 public:
  Result<std::optional<std::string>> load_access_token() override { return fail(); }
  Result<std::optional<std::string>> load_refresh_token() override { return fail(); }
  Result<std::optional<std::string>> load_device_id() override { return fail(); }
  Result<std::string> get_or_create_device_id() override { return fail(); }
  Result<void> save_auth_session(const std::string&, const std::string&,
                                 const ServerUser&) override {
    return fail();
  }
  Result<void> save_tokens(const std::string&, const std::string&) override { return fail(); }
  Result<void> save_user_profile(const ServerUser&) override { return fail(); }
  Result<void> clear_auth_session() override { return fail(); }

 private:
  static AppError fail() { return AppError::store_unavailable(); }
};

}  // namespace

SessionStore& record_store_session() {
  static UnavailableSession session;
  return session;
}

}  // namespace sealbook::server
