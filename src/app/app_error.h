// AppError is the error value of every operation below the command boundary; Result<T>
// carries either a value or the AppError saying why there is none.
// Values only: any thread may make, copy and move them. Forming a message never fails.
//
//   auto rec = db_get_record(7);
//   if (!rec.ok()) return rec.error();
//   FitTestRecord r = std::move(rec).value();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace sealbook {

// An error of the record store's SQLite layer: either SQLite's own failure (result codes and
// its message) or one of the layer's own kinds. Kept whole inside AppError::Database.
struct DbError {
  enum class Kind {
    Sqlite,        // a failure reported by SQLite: code, extended code, message
    InvalidQuery,  // the store is unavailable (never opened, or poisoned)
    InvalidPath,   // a path that cannot be handed to SQLite
    Other,         // anything else the layer reports with a message of its own
  };

  Kind kind = Kind::Other;
  int code = 0;           // primary SQLite result code (Kind::Sqlite)
  int extended_code = 0;  // extended SQLite result code (Kind::Sqlite)
  std::string message;    // SQLite's message, or the layer's own

  static DbError sqlite(int extended_code, std::string message);
  static DbError query_not_read_only();
  static DbError invalid_path(std::string_view path);
  static DbError other(std::string message);

  // The text that follows "Database error: ".
  std::string display() const;
  std::string debug() const;
};

// A system input/output error: the errno value and the system's text for it.
struct IoError {
  int errno_value = 0;
  std::string message;

  static IoError from_errno(int errno_value);
  static IoError with_message(std::string message);  // no errno behind it

  std::string display() const { return message; }
  std::string debug() const;
};

enum class ErrorKind {
  PdfExtraction,
  PdfValidation,
  PdfParsing,
  Database,
  Io,
  Duplicate,
  NotFound,
  Auth,
  Http,
};

class AppError {
 public:
  static AppError pdf_extraction(std::string text) { return {ErrorKind::PdfExtraction, std::move(text)}; }
  static AppError pdf_validation(std::string text) { return {ErrorKind::PdfValidation, std::move(text)}; }
  static AppError pdf_parsing(std::string text) { return {ErrorKind::PdfParsing, std::move(text)}; }
  static AppError database(DbError error) { return AppError(std::move(error)); }
  static AppError io(IoError error) { return AppError(std::move(error)); }
  static AppError duplicate(std::string text) { return {ErrorKind::Duplicate, std::move(text)}; }
  static AppError not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
  static AppError auth(std::string text) { return {ErrorKind::Auth, std::move(text)}; }
  static AppError http(std::string text) { return {ErrorKind::Http, std::move(text)}; }

  // The store is unavailable: never opened, or its lock poisoned.
  static AppError store_unavailable() { return database(DbError::query_not_read_only()); }

  ErrorKind kind() const { return kind_; }

  // The payload's text: the carried text, or the display text of the DbError / IoError.
  std::string payload_text() const;

  // REQUIRES: kind() == Database / Io respectively; otherwise nullptr.
  const DbError* db_error() const { return std::get_if<DbError>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  // The display text: the fixed prefix of the kind, then the payload's text.
  // This is what the command boundary answers.
  std::string message() const;

  // The variant's name with the payload's debug form in parentheses, e.g.
  // Duplicate("a \"b\""). Only the start-up failure line uses it.
  std::string debug() const;

 private:
  AppError(ErrorKind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}
  explicit AppError(DbError e) : kind_(ErrorKind::Database), payload_(std::move(e)) {}
  explicit AppError(IoError e) : kind_(ErrorKind::Io), payload_(std::move(e)) {}

  ErrorKind kind_;
  std::variant<std::string, DbError, IoError> payload_;
};

// The name of a kind as declared ("PdfExtraction", "Database", ...).
std::string_view error_kind_name(ErrorKind kind);

// Writes `text` as a double-quoted debug literal: quotes, backslashes and control
// characters escaped with a backslash.
std::string debug_quote(std::string_view text);

// A Result<T> holds either a T or the AppError saying why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result() = delete;  // `return {};` must never mean "ok, nothing"
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, AppError>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok().
  const AppError& error() const& { return std::get<1>(state_); }
  AppError&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = delete;
  Result(AppError error) : error_(std::move(error)) {}
  static Result success() { return Result(Ok{}); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const AppError& error() const& { return *error_; }
  AppError&& error() && { return std::move(*error_); }

 private:
  struct Ok {};
  explicit Result(Ok) {}
  std::optional<AppError> error_;
};

inline Result<void> ok_result() { return Result<void>::success(); }

}  // namespace sealbook
