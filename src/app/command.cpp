#include "app/command.h"

#include <cmath>
#include <limits>

namespace sealbook {

std::string Answer::encode() const {
  // Invalid UTF-8 must not abort an answer: it goes out as U+FFFD.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  if (ok_) return value_.dump(-1, ' ', false, kReplace);
  return Json(error_).dump(-1, ' ', false, kReplace);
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

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + json_reasons::describe(value) + ", expected " + std::string(expected);
}

// Reads a JSON integer into [lo, hi]; the reason text on failure.
std::optional<std::string> read_integer(const Json& v, int64_t lo, uint64_t hi, std::string_view name,
                                        int64_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return invalid_value(v, name);
    out = static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || (i >= 0 && static_cast<uint64_t>(i) > hi)) return invalid_value(v, name);
    out = i;
    return std::nullopt;
  }
  return json_reasons::invalid_type(v, name);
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
  const Json& obj = std::get<Json>(payload_);
  if (!obj.is_object()) {
    return error(key, json_reasons::invalid_type(obj, "a map"));
  }
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

#define SEALBOOK_REQUIRE_KEY(found, key)                                                        \
  if (!found) return found.error();                                                             \
  if (*found == nullptr) {                                                                      \
    return error(key, "command " + std::string(command_) + " missing required key " + std::string(key)); \
  }

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  const Json& v = **found;
  if (!v.is_string()) return error(key, json_reasons::invalid_type(v, "a string"));
  return v.get<std::string>();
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
  int64_t out = 0;
  if (auto reason = read_integer(**found, 0, std::numeric_limits<uint32_t>::max(), "u32", out)) {
    return error(key, *reason);
  }
  return static_cast<uint32_t>(out);
}

ArgResult<int32_t> CommandArgs::i32(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  int64_t out = 0;
  if (auto reason = read_integer(**found, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max(), "i32", out)) {
    return error(key, *reason);
  }
  return static_cast<int32_t>(out);
}

ArgResult<int64_t> CommandArgs::i64(std::string_view key) const {
  auto found = lookup(key);
  SEALBOOK_REQUIRE_KEY(found, key);
  int64_t out = 0;
  if (auto reason = read_integer(**found, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max(), "i64", out)) {
    return error(key, *reason);
  }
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
    if (auto reason = read_integer(e, std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max(), "i64", n)) {
      return error(key, *reason);
    }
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

ArgResult<std::optional<std::string>> CommandArgs::opt_text(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return found.error();
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>{};
  auto v = text(key);
  if (!v) return v.error();
  return std::optional<std::string>(std::move(*v));
}

ArgResult<std::optional<int32_t>> CommandArgs::opt_i32(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return found.error();
  if (*found == nullptr || (*found)->is_null()) return std::optional<int32_t>{};
  auto v = i32(key);
  if (!v) return v.error();
  return std::optional<int32_t>(*v);
}

ArgResult<std::optional<std::vector<int64_t>>> CommandArgs::opt_i64_list(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return found.error();
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::vector<int64_t>>{};
  auto v = i64_list(key);
  if (!v) return v.error();
  return std::optional<std::vector<int64_t>>(std::move(*v));
}

}  // namespace sealbook
