// The command contract shared by every command family: the payload a command receives, the
// reader of its named arguments, and the answer it gives (a JSON value or a failure text).
// Values only; a handler runs on whichever thread the dispatcher gives it.
//
//   Answer cmd_get_record(const CommandArgs& args) {
//     auto id = args.i64("id");
//     if (!id) return id.error();
//     return Answer::from(db_get_record(*id), [](auto& r) { return record_json(r); });
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.h"

namespace sealbook {

using Json = nlohmann::ordered_json;

// What the page sent as the argument object: a JSON value, or raw bytes.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<Json, RawBytes>;

// The argument object that a request body holds, the body's bytes coming from `read(buffer,
// size)` (how many it gave; 0 at the end): an empty body is the empty object; nullopt when the
// body is not one JSON value, as nlohmann's reader judges it. The body is never held whole, nor
// a text both raw and decoded, so a large text argument (a backup) is held once. A body that
// opens more than kMaxCommandBodyDepth arrays and objects inside one another is refused as soon
// as it does, the rest unread (no command's argument nests past ten). `why`, when given, gets
// the refusal's text: "the command body is not JSON", or "the command body nests deeper than
// 512 levels".
using BodyReader = std::function<size_t(char* buffer, size_t size)>;
inline constexpr size_t kMaxCommandBodyDepth = 512;
std::optional<Json> read_command_body(const BodyReader& read, std::string* why = nullptr);
// The same, from a body already read.
std::optional<Json> read_command_body(std::string_view body, std::string* why = nullptr);

// A command's answer. Success carries the result value (null for a command without one);
// failure carries the message text that the page receives as a JSON string.
class Answer {
 public:
  static Answer value(Json v) { return Answer(true, std::move(v), {}); }
  static Answer null() { return Answer(true, Json(nullptr), {}); }
  static Answer error(std::string message) { return Answer(false, {}, std::move(message)); }
  // A result whose JSON text is already written (e.g. by the store's byte-exact record writer).
  // REQUIRES: `json_text` is one valid compact JSON value.
  static Answer encoded(std::string json_text) {
    Answer a(true, {}, {});
    a.encoded_ = std::move(json_text);
    return a;
  }
  static Answer error(const AppError& e) { return error(e.message()); }
  // Implicit, so `return args_error;` and `return app_error;` read naturally.
  Answer(const AppError& e) : Answer(error(e)) {}

  bool ok() const { return ok_; }
  // REQUIRES: ok(). For an encoded() answer the text is parsed on first use; not thread-safe.
  const Json& json() const;
  const std::string& error_text() const { return error_; }  // REQUIRES: !ok()

  // The answer as the page receives it: the result's compact JSON text, or the failure
  // message as one JSON string.
  std::string encode() const;

 private:
  Answer(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  mutable Json value_;
  std::string error_;
  std::optional<std::string> encoded_;
};

// Compact JSON in the answers' form: keys in the object's order, no blanks, integers in
// decimal, floats in the fewest digits that read back exactly and always with a fraction or an
// exponent (0.0, 100.0, 1e+20), non-finite floats as null, invalid UTF-8 as U+FFFD.
std::string encode_json(const Json& value);

// The pieces of encode_json, for an answer written straight into its text while its rows are
// read (a list of 100,000 elements need not become a tree first). Each appends exactly what
// encode_json writes for a JSON value of that kind.
void append_answer_string(std::string& out, std::string_view text);
void append_answer_float(std::string& out, double value);
void append_answer_integer(std::string& out, int64_t value);

// An argument that could not be read: the full argument error text
// "invalid args `key` for command `name`: reason".
struct ArgError {
  std::string text;
  operator Answer() const { return Answer::error(text); }
};

template <typename T>
class [[nodiscard]] ArgResult {
 public:
  ArgResult(T v) : state_(std::in_place_index<0>, std::move(v)) {}
  ArgResult(ArgError e) : state_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const ArgError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ArgError> state_;
};

// Reads a command's named arguments from its payload, with the argument error texts.
// Required readers fail on a missing key; opt_* readers give nullopt for a missing key or null.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  ArgResult<std::string> text(std::string_view key) const;
  // text() without the copy, for a text that may be large (a backup): valid while the payload
  // lives.
  ArgResult<std::string_view> text_view(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<uint32_t> u32(std::string_view key) const;
  ArgResult<int32_t> i32(std::string_view key) const;
  ArgResult<int64_t> i64(std::string_view key) const;
  ArgResult<float> f32(std::string_view key) const;
  ArgResult<std::vector<int64_t>> i64_list(std::string_view key) const;
  ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
  // A text naming a file or folder: as text(), and refused with "Invalid path: it contains a
  // NUL character" when it holds U+0000, before anything is opened.
  ArgResult<std::string> path(std::string_view key) const;
  ArgResult<std::vector<std::string>> path_list(std::string_view key) const;

  ArgResult<std::optional<std::string>> opt_text(std::string_view key) const;
  ArgResult<std::optional<bool>> opt_boolean(std::string_view key) const;
  ArgResult<std::optional<int32_t>> opt_i32(std::string_view key) const;
  ArgResult<std::optional<std::vector<int64_t>>> opt_i64_list(std::string_view key) const;

 private:
  // The value under `key`; nullptr when the key is missing. Fails for a bytes payload.
  ArgResult<const Json*> lookup(std::string_view key) const;
  ArgError error(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Payload& payload_;
};

// The reason texts of the JSON reader, for a value that does not fit the expected type
// (e.g. "invalid value: integer `-1`, expected u32"). Shared with other strict readers.
namespace json_reasons {
std::string invalid_type(const Json& value, std::string_view expected);
std::string describe(const Json& value);  // "integer `-1`", "string \"x\"", "boolean `true`" ...
}  // namespace json_reasons

}  // namespace sealbook
