// SessionStore: the operations on the session keys of the record store's settings that the
// server client uses. Tokens go in and come out plain; the store protects them at rest itself.
// The record store's implementation is record_store_session(); tests substitute their own.
// Implementations are called from any command thread at the same time.
#pragma once

#include <optional>
#include <string>

#include "app/app_error.h"
#include "server/api_types.h"

namespace sealbook::server {

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // The stored access / refresh token; none when the row is absent or its value empty.
  virtual Result<std::optional<std::string>> load_access_token() = 0;
  virtual Result<std::optional<std::string>> load_refresh_token() = 0;
  // auth_device_id as stored (the empty text included); none when the row is absent.
  virtual Result<std::optional<std::string>> load_device_id() = 0;
  // auth_device_id, made (UUID v4) and stored first when the row is absent.
  virtual Result<std::string> get_or_create_device_id() = 0;
  // Writes access token, refresh token, user id, e-mail and verified flag, stopping at the first
  // failing write.
  virtual Result<void> save_auth_session(const std::string& access_token,
                                         const std::string& refresh_token,
                                         const ServerUser& user) = 0;
  virtual Result<void> save_tokens(const std::string& access_token,
                                   const std::string& refresh_token) = 0;
  // Writes the e-mail address, then the verified flag.
  virtual Result<void> save_user_profile(const ServerUser& user) = 0;
  // Empties the five session keys; the device id stays.
  virtual Result<void> clear_auth_session() = 0;
};

// The session as the record store keeps it (the process-wide store).
SessionStore& record_store_session();

}  // namespace sealbook::server
