// Strict reading of the server's answer bodies. A body is one JSON value with only white space
// after it; an object's keys may come in any order and unknown keys are skipped; a key given
// twice, a missing required key or a value of the wrong JSON type (a fraction or exponent where
// an integer belongs, null where a value is required) makes the body unreadable; an array of
// the members' values in declaration order reads as the type too. Pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::server {

using AnswerJson = nlohmann::json;

// Parses `body` as one JSON value. Nullopt for anything that is not exactly one valid JSON value
// (UTF-8, nesting deeper than 128). A member whose key appears more than once is replaced by a
// marker that no reader accepts, so the duplicate only matters when the type names that key.
std::optional<AnswerJson> parse_answer_json(std::string_view body);

// The members of one answer object, looked up by their declaration order.
class AnswerFields {
 public:
  // Nullopt when `value` is neither an object nor an array of exactly `keys.size()` values.
  static std::optional<AnswerFields> open(const AnswerJson& value,
                                          std::initializer_list<std::string_view> keys);

  // The member at declaration index `i`; nullptr when the object lacks it.
  const AnswerJson* at(size_t i) const { return members_[i]; }

 private:
  std::vector<const AnswerJson*> members_;
};

// Readers of one member. A required reader fails on nullptr (absent), null and any other type.
bool read_string(const AnswerJson* v, std::string& out);
bool read_bool(const AnswerJson* v, bool& out);
// Only integers in the signed 64-bit range: 7.0, 7e0 and 2^63 are refused.
bool read_i64(const AnswerJson* v, int64_t& out);
// Absent or null read as none.
bool read_opt_string(const AnswerJson* v, std::optional<std::string>& out);
bool read_opt_i64(const AnswerJson* v, std::optional<int64_t>& out);

// One member of a type, named by its key, read into `out` by the read_member overload of its
// C++ type. See read_members.
template <typename T>
struct Member {
  std::string_view key;
  T& out;
};
template <typename T>
Member<T> member(std::string_view key, T& out) {
  return Member<T>{key, out};
}

inline bool read_member(const AnswerJson* v, std::string& out) { return read_string(v, out); }
inline bool read_member(const AnswerJson* v, bool& out) { return read_bool(v, out); }
inline bool read_member(const AnswerJson* v, int64_t& out) { return read_i64(v, out); }
inline bool read_member(const AnswerJson* v, std::optional<std::string>& out) {
  return read_opt_string(v, out);
}
inline bool read_member(const AnswerJson* v, std::optional<int64_t>& out) {
  return read_opt_i64(v, out);
}
// A nested object (or array of values) of a type with its own read_answer_value.
template <typename T>
bool read_member(const AnswerJson* v, T& out) {
  return v != nullptr && read_answer_value(*v, out);
}
// A required array; one unreadable element makes the whole array unreadable.
template <typename T>
bool read_member(const AnswerJson* v, std::vector<T>& out) {
  if (v == nullptr || !v->is_array()) return false;
  out.clear();
  out.reserve(v->size());
  for (const auto& element : *v) {
    T item{};
    if (!read_member(&element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Reads the object or array `v` as the members given, in declaration order: the shape every
// answer type shares, so a type's read_answer_value only lists its members.
//   return read_members(v, member("sync_id", out.sync_id), member("status", out.status));
template <typename... T>
bool read_members(const AnswerJson& v, Member<T>... members) {
  auto fields = AnswerFields::open(v, {members.key...});
  if (!fields) return false;
  size_t i = 0;
  return (read_member(fields->at(i++), members.out) && ...);
}

// Reads `body` as T through the overload `bool read_answer_value(const AnswerJson&, T&)`.
template <typename T>
std::optional<T> read_answer(std::string_view body) {
  auto json = parse_answer_json(body);
  if (!json) return std::nullopt;
  T out{};
  if (!read_answer_value(*json, out)) return std::nullopt;
  return out;
}

}  // namespace sealbook::server
