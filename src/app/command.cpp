/*
 * Two halves of the command contract: turning values into compact JSON text, and reading named
 * arguments out of a payload. On the way out, an Answer is encoded by a recursive writer that the
 * append_answer_ functions also enter, so text written piece by piece matches text made from a
 * tree. On the way in, each typed reader goes through one key lookup, then a type or range check,
 * and a failure returns as an ArgError carrying the full text. Nothing here keeps state between
 * calls, apart from the parsed value that an encoded Answer caches.
 */
#include "app/command.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/file.h"
#include "util/text.h"

namespace sealbook {

namespace {

void write_string(std::string& out, std::string_view s) {
  // The check covers the whole string up front, so the loop below can copy bytes of 0x80 and above
  // unchanged.
  if (!text::is_valid_utf8(s)) {
    // Invalid UTF-8 must not abort an answer: it goes out as U+FFFD.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Unsigned matters: where char is signed, the bytes of a multi-byte character would be
    // negative, pass the `< 0x20` test and be escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // to_chars cannot run out of room and its error code is not read.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;  // shortest text that reads back
  std::string_view digits(buf, static_cast<size_t>(end - buf));
  out += digits;
  // Keeps a whole float distinct from an integer: 100.0 comes out of to_chars as "100" and gains
  // ".0", while 1e+20 already has an exponent and stays as it is.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// A template so that an unsigned value above the int64_t maximum is printed without passing
// through a signed type. Both 64-bit types need at most 20 characters, sign included.
template <typename Int>
void write_integer(std::string& out, Int n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// Appends one value and calls itself for each element or member, so stack use grows with the
// nesting of the value.
void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: write_integer(out, v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: write_integer(out, v.get<uint64_t>()); break;
    case Json::value_t::number_float: write_float(out, v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Keys take the same path as string values, so quotes, control characters and invalid
        // UTF-8 in a key are handled alike.
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      break;
    }
    // Neither kind has a JSON form; null keeps the surrounding text parseable.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

// These three only append: brackets, commas, colons and keys between the pieces are the caller's
// to write.
void append_answer_string(std::string& out, std::string_view text) { write_string(out, text); }
void append_answer_float(std::string& out, double value) { write_float(out, value); }
void append_answer_integer(std::string& out, int64_t value) { write_integer(out, value); }

std::string encode_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

// Failure is tested first, so the message wins over any value. Already written text is returned as
// it stands, neither parsed nor checked, which is why encoded() demands valid compact JSON.
std::string Answer::encode() const {
  if (!ok_) return encode_json(Json(error_));
  if (encoded_) return *encoded_;
  return encode_json(value_);
}

const Json& Answer::json() const {
  // A null value_ marks text not parsed yet. The comparison with "null" stops an answer that
  // really is null from being parsed again on each call. The write to the mutable value_ is what
  // makes this const method unfit for concurrent use.
  if (encoded_ && value_.is_null() && *encoded_ != "null") value_ = Json::parse(*encoded_);
  return value_;
}

namespace json_reasons {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The replace handler keeps a string with invalid UTF-8 from throwing while its own error
      // text is being built.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace json_reasons

namespace {

// For a value of the right kind but out of range, such as 4294967296 for a u32; invalid_type is
// for a value of another kind.
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + json_reasons::describe(value) + ", expected " + std::string(expected);
}

// Reads a JSON integer into [lo, hi]; the reason text on failure.
std::optional<std::string> read_integer(const Json& v, int64_t lo, uint64_t hi, std::string_view name,
                                        int64_t& out) {
  // Must come before the next test, because is_number_integer() is also true for unsigned values,
  // and one above the int64_t maximum would turn negative there. The cast to int64_t keeps the
  // value as long as `hi` is within int64_t, as it is for the types read here.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return invalid_value(v, name);
    out = static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // The `i >= 0` guard is needed: -1 cast to uint64_t is 18446744073709551615, which would
    // exceed any smaller `hi` and refuse a valid i32.
    if (i < lo || (i >= 0 && static_cast<uint64_t>(i) > hi)) return invalid_value(v, name);
    out = i;
    return std::nullopt;
  }
  // Floats end here too, so 1.0 is refused as an integer even though it is whole.
  return json_reasons::invalid_type(v, name);
}

// read_integer over the whole range of T.
template <typename T>
std::optional<std::string> read_integer_as(const Json& v, std::string_view name, T& out) {
  int64_t n = 0;
  auto reason =
      read_integer(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name, n);
  // `out` is written only on success, and the range check has already ensured that the narrowing
  // loses nothing.
  if (!reason) out = static_cast<T>(n);
  return reason;
}

// An optional argument: nullopt when `found` is a missing key or null, else what `read` gives.
template <typename T, typename Read>
ArgResult<std::optional<T>> optional_arg(const ArgResult<const Json*>& found, Read read) {
  if (!found) return found.error();
  // The pointer is tested before it is followed. Both cases must be settled before `read` runs,
  // since the required readers turn a missing key or a null into an error.
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  ArgResult<T> v = read();
  if (!v) return v.error();
  return std::optional<T>(std::move(*v));
}

}  // namespace

ArgError CommandArgs::error(std::string_view key, std::string_view reason) const {
  return ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                  "`: " + std::string(reason)};
}

ArgResult<const Json*> CommandArgs::lookup(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(payload_)) {
    return error(key, "command " + std::string(command_) + " expected a value for key " +
                          std::string(key) + " but the IPC call used a bytes payload");
  }
  // The payload has two alternatives, so past the bytes case this get cannot throw.
  const Json& obj = std::get<Json>(payload_);
  if (!obj.is_object()) {
    return error(key, json_reasons::invalid_type(obj, "a map"));
  }
  auto it = obj.find(std::string(key));
  // A missing key is a success holding a null pointer; the caller decides whether that is an
  // error. Otherwise the pointer leads into the payload and lives no longer than it.
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// A macro because it has to return from the reader that uses it; it relies on that method's
// command_ and error(). Afterwards `**found` can be read. An explicit JSON null passes, and is
// then refused by the reader's own type check.
#define SEALBOOK_REQUIRE_KEY(found, key)                                                        \
  if (!found) return found.error();                                                             \
  if (*found == nullptr) {                                                                      \
    return error(key, "command " + std::string(command_) + " missing required key " + std::string(key)); \
  }

ArgResult<std::string_view> CommandArgs::text_view(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_string()) return error(key, json_reasons::invalid_type(v, "a string"));
  return std::string_view(v.get_ref<const std::string&>());
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
  auto view = text_view(key);
  if (!view) return view.error();
  return std::string(*view);
}

ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_boolean()) return error(key, json_reasons::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

ArgResult<uint32_t> CommandArgs::u32(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  uint32_t out = 0;
  if (auto reason = read_integer_as(**found, "u32", out)) return error(key, *reason);
  return out;
}

ArgResult<int32_t> CommandArgs::i32(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  int32_t out = 0;
  if (auto reason = read_integer_as(**found, "i32", out)) return error(key, *reason);
  return out;
}

ArgResult<int64_t> CommandArgs::i64(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  int64_t out = 0;
  if (auto reason = read_integer_as(**found, "i64", out)) return error(key, *reason);
  return out;
}

ArgResult<float> CommandArgs::f32(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_number()) return error(key, json_reasons::invalid_type(v, "f32"));
  // Beyond the float range the conversion gives an infinity of the value's sign.
  return static_cast<float>(v.get<double>());
}

ArgResult<std::vector<int64_t>> CommandArgs::i64_list(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_array()) return error(key, json_reasons::invalid_type(v, "a sequence"));
  std::vector<int64_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    int64_t n = 0;
    // One bad element fails the whole list; the error names the key and describes the element, but
    // not its position. An empty array gives an empty vector.
    if (auto reason = read_integer_as(e, "i64", n)) return error(key, *reason);
    out.push_back(n);
  }
  return out;
}

ArgResult<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_array()) return error(key, json_reasons::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return error(key, json_reasons::invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

ArgResult<std::string> CommandArgs::path(std::string_view key) const {
  auto v = text(key);
  // This message goes out alone, without the "invalid args" prefix. A failed read skips the test
  // and is returned unchanged.
  if (v && file::has_nul(*v)) return ArgError{std::string(file::kNulPathText)};
  return v;
}

ArgResult<std::vector<std::string>> CommandArgs::path_list(std::string_view key) const {
  auto v = text_list(key);
  if (!v) return v;
  for (const std::string& p : *v) {
    if (file::has_nul(p)) return ArgError{std::string(file::kNulPathText)};
  }
  return v;
}

ArgResult<std::optional<std::string>> CommandArgs::opt_text(std::string_view key) const {
  return optional_arg<std::string>(lookup(key), [&] { return text(key); });
}

ArgResult<std::optional<bool>> CommandArgs::opt_boolean(std::string_view key) const {
  return optional_arg<bool>(lookup(key), [&] { return boolean(key); });
}

ArgResult<std::optional<int32_t>> CommandArgs::opt_i32(std::string_view key) const {
  return optional_arg<int32_t>(lookup(key), [&] { return i32(key); });
}

ArgResult<std::optional<std::vector<int64_t>>> CommandArgs::opt_i64_list(std::string_view key) const {
  // A missing key or null gives nullopt, while [] gives an engaged, empty vector, so a caller can
  // tell the two apart.
  return optional_arg<std::vector<int64_t>>(lookup(key), [&] { return i64_list(key); });
}

}  // namespace sealbook
