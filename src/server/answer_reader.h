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
