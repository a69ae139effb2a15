// ServerResult<T>: the outcome of a server-client operation, a T or the one error text the
// command answers with. The texts are the user's ("Login failed", "Not logged in"), so unlike
// AppError they carry no prefix of their own. Values only.
//
//   ServerResult<ServerUser> user = auth_check_session(store);
//   if (!user.ok()) return Answer::error(user.error());
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sealbook::server {

struct ErrorText {
  std::string text;
};

template <typename T>
class [[nodiscard]] ServerResult {
 public:
  ServerResult() = delete;
  ServerResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ServerResult(ErrorText error) : state_(std::in_place_index<1>, std::move(error.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok().
  const std::string& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] ServerResult<void> {
 public:
  ServerResult() = delete;
  ServerResult(ErrorText error) : error_(std::move(error.text)) {}
  static ServerResult success() { return ServerResult(Ok{}); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const std::string& error() const { return *error_; }

 private:
  struct Ok {};
  explicit ServerResult(Ok) {}
  std::optional<std::string> error_;
};

inline ErrorText error_text(std::string text) {
  return ErrorText{std::move(text)};
}

}  // namespace sealbook::server
