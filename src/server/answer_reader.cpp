/*
 * Turns an answer body into a JSON value and hands out its members under strict type rules. The
 * parser drives StrictBuilder through SAX callbacks, which lets it notice repeated keys that an
 * ordinary parse would silently merge. AnswerFields then maps an object or an array to one list of
 * pointers in declaration order, and the readers check each pointer. Those pointers lead into the
 * parsed value, so it must outlive the AnswerFields. A reader that returns false leaves `out`
 * untouched.
 */
#include "server/answer_reader.h"

#include <limits>

namespace sealbook::server {

namespace {

// Counts open containers: the 128th nested array or object is accepted, the 129th stops the parse.
constexpr size_t kMaxDepth = 128;

// Builds the value without recursion. A repeated key's member becomes a binary value, which
// no JSON text can produce and no member reader accepts.
class StrictBuilder {
 public:
  using json = AnswerJson;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(size_t) { return open(json::object()); }
  bool start_array(size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The check belongs here, while the object holds only earlier members. In {"a":1,"a":2} the
  // second key finds "a" present, so put replaces the 1 with the marker instead of storing 2.
  bool key(json::string_t& k) {
    Frame& f = stack_.back();
    f.key_repeated = f.value.contains(k);
    f.key = std::move(k);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<json> take() { return std::move(root_); }

 private:
  struct Frame {
    json value;
    std::string key;
    bool key_repeated = false;
  };

  bool open(json container) {
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(Frame{std::move(container), {}, false});
    return true;
  }

  // The finished container is popped before put runs, so that it lands in its parent, or becomes
  // the root when no frame is left. The parent's frame has kept the key it belongs under.
  bool close() {
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  bool put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_array()) {
      f.value.push_back(std::move(v));
    } else if (f.key_repeated) {
      f.value[f.key] = json::binary({});
    } else {
      f.value[f.key] = std::move(v);
    }
    return true;
  }

  std::vector<Frame> stack_;
  std::optional<json> root_;
};

}  // namespace

std::optional<AnswerJson> parse_answer_json(std::string_view body) {
  StrictBuilder builder;
  bool parsed = false;
  try {
    // The last two arguments demand the end of input after the value and refuse comments.
    parsed = AnswerJson::sax_parse(body, &builder, AnswerJson::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return builder.take();
}

std::optional<AnswerFields> AnswerFields::open(const AnswerJson& value,
                                               std::initializer_list<std::string_view> keys) {
  AnswerFields fields;
  fields.members_.reserve(keys.size());
  if (value.is_object()) {
    for (std::string_view key : keys) {
      auto it = value.find(key);
      fields.members_.push_back(it == value.end() ? nullptr : &*it);
    }
    return fields;
  }
  // Position is the only link between value and key here, so the count must match: for three keys,
  // [1,"a",true] opens and [1,"a"] does not.
  if (value.is_array() && value.size() == keys.size()) {
    for (const auto& element : value) fields.members_.push_back(&element);
    return fields;
  }
  return std::nullopt;
}

bool read_string(const AnswerJson* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

bool read_bool(const AnswerJson* v, bool& out) {
  if (v == nullptr || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool read_i64(const AnswerJson* v, int64_t& out) {
  if (v == nullptr) return false;
  // nlohmann counts unsigned values as integers too, and its parser stores non-negative integers
  // as unsigned: -5 takes this branch, 5 the next.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

bool read_opt_string(const AnswerJson* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  std::string s;
  if (!read_string(v, s)) return false;
  out = std::move(s);
  return true;
}

bool read_opt_i64(const AnswerJson* v, std::optional<int64_t>& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  int64_t i = 0;
  if (!read_i64(v, i)) return false;
  out = i;
  return true;
}

}  // namespace sealbook::server
