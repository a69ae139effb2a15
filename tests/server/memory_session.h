// MemorySession: a SessionStore kept in a map, for tests of the server client without the
// record store. Any operation can be made to fail with the store's unavailable error, and the
// writes it was asked for are counted. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "server/session_store.h"
#include "util/crypto.h"

namespace sealbook::testing {

// All state lies behind one mutex that is not recursive, so a method that holds the lock must not
// call another that takes it. Each store operation checks its failure mark before it touches the
// map, so a failed call changes nothing.
class MemorySession final : public server::SessionStore {
 public:
  enum class Op {
    LoadAccess,
    LoadRefresh,
    LoadDevice,
    GetOrCreateDevice,
    SaveSession,
    SaveTokens,
    SaveProfile,
    Clear
  };

  // Keys as in the settings table; an absent key is an absent row.
  void set(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
  }
  // Returns the row as stored, so a cleared token shows up as an empty string here, while the load
  // methods report it as absent.
  std::optional<std::string> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // Returns a copy, which the caller can examine without holding the lock.
  std::map<std::string, std::string> all() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // The mark stays for the life of the object; the operation fails on each call from here on.
  void fail(Op op) {
    std::lock_guard lock(mutex_);
    failing_.insert(op);
  }
  // Writes through set, so it neither counts as a token save nor obeys a failure mark. The lock is
  // taken twice, and another thread can see the new access token beside the old refresh token.
  void login_as(const std::string& access, const std::string& refresh) {
    set("auth_access_token", access);
    set("auth_refresh_token", refresh);
  }

  Result<std::optional<std::string>> load_access_token() override {
    return load_token(Op::LoadAccess, "auth_access_token");
  }
  Result<std::optional<std::string>> load_refresh_token() override {
    return load_token(Op::LoadRefresh, "auth_refresh_token");
  }
  // Unlike the tokens, a device id stored as an empty string is returned as a value and not as
  // absent.
  Result<std::optional<std::string>> load_device_id() override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::LoadDevice)) return AppError::store_unavailable();
    auto it = values_.find("auth_device_id");
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // Lookup and creation happen under one lock, so two threads asking at once get the same id.
  Result<std::string> get_or_create_device_id() override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::GetOrCreateDevice)) return AppError::store_unavailable();
    auto it = values_.find("auth_device_id");
    if (it != values_.end()) return it->second;
    std::string id = crypto::uuid_v4();
    values_["auth_device_id"] = id;
    return id;
  }
  Result<void> save_auth_session(const std::string& access, const std::string& refresh,
                                 const server::ServerUser& user) override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::SaveSession)) return AppError::store_unavailable();
    values_["auth_access_token"] = access;
    values_["auth_refresh_token"] = refresh;
    values_["auth_user_id"] = std::to_string(user.id);
    values_["auth_user_email"] = user.email;
    values_["auth_email_verified"] = user.email_verified ? "true" : "false";
    return ok_result();
  }
  Result<void> save_tokens(const std::string& access, const std::string& refresh) override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::SaveTokens)) return AppError::store_unavailable();
    values_["auth_access_token"] = access;
    values_["auth_refresh_token"] = refresh;
    // Counted after the failure check and here alone, so failed saves and save_auth_session leave
    // the number as it was.
    ++token_saves_;
    return ok_result();
  }
  // Leaves the tokens and auth_user_id as they are.
  Result<void> save_user_profile(const server::ServerUser& user) override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::SaveProfile)) return AppError::store_unavailable();
    values_["auth_user_email"] = user.email;
    values_["auth_email_verified"] = user.email_verified ? "true" : "false";
    return ok_result();
  }
  // The rows are emptied and not removed, and load_token then reports the tokens as absent.
  // auth_device_id is not in the list, so the device keeps its id after a logout.
  Result<void> clear_auth_session() override {
    std::lock_guard lock(mutex_);
    if (failing_.count(Op::Clear)) return AppError::store_unavailable();
    for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_user_id",
                            "auth_user_email", "auth_email_verified"}) {
      values_[key] = "";
    }
    return ok_result();
  }

  int token_saves() const {
    std::lock_guard lock(mutex_);
    return token_saves_;
  }

 private:
  // An absent row and an empty one both give an empty optional, so callers see no difference
  // between a cleared session and one that was not there.
  Result<std::optional<std::string>> load_token(Op op, const char* key) {
    std::lock_guard lock(mutex_);
    if (failing_.count(op)) return AppError::store_unavailable();
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  // Mutable, so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::set<Op> failing_;
  int token_saves_ = 0;
};

}  // namespace sealbook::testing
