// record_json.cpp writes and reads the record's JSON text by hand: the writer must be
// byte-exact (its output is hashed), and the reader fills the record in one pass with the
// duplicate-key and integer-range rules that a generic document reader does not give.

#include "database/record_json.h"

#include <bitset>
#include <charconv>
#include <cstring>

#include "util/text.h"

namespace sealbook {

namespace {

// These positions index kRecordFieldNames and choose the integer branches of read_field, so a
// change of the record's field order must be made here too.
constexpr size_t kIdPos = 0;
constexpr size_t kIsSyncedPos = 5;
// Skipping an unknown value recurses once per nested container, and this bounds the stack it can
// use. The outermost value has depth 0 and depth 128 is still read, so 129 nested arrays pass and
// a value inside the innermost one is refused.
constexpr int kMaxDepth = 128;

// Indexed by field position. Slot 0 is a null placeholder because `id` is an integer, and
// `is_synced` at position 5 lies past the end, so only positions 1 to 4 may be looked up.
std::optional<std::string> FitTestRecord::*const kOptionalTexts[] = {
    nullptr, &FitTestRecord::created_at, &FitTestRecord::sync_id, &FitTestRecord::updated_at,
    &FitTestRecord::deleted_at};

// Shared by the writer and the reader, so the bytes written as escapes are the ones that end a
// plain run when read. The parameter is unsigned so that bytes from 0x80 up do not compare as
// negative and count as control characters.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void append_integer(std::string& out, int64_t v) {
  // The longest int64_t, INT64_MIN, takes 20 characters, so the conversion cannot run out of room
  // and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

// ---- Writing ----

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    // Plain bytes are copied in runs, not one by one. For a"b the quote at index 1 flushes "a",
    // run_start becomes 2, and the append after the loop adds "b".
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

// Appends to `out` without clearing it. All 54 keys are written in position order without spaces,
// an absent bookkeeping value as null and an empty data field as "". A change of order, spacing or
// null handling changes the hash of the same record.
void fit_test_record_serialize(const FitTestRecord& r, std::string& out) {
  out += "{\"id\":";
  if (r.id)
    append_integer(out, *r.id);
  else
    out += "null";
  for (size_t pos = 1; pos <= 4; ++pos) {
    out += ",\"";
    out += kRecordFieldNames[pos];
    out += "\":";
    const auto& value = r.*kOptionalTexts[pos];
    if (value)
      append_json_string(out, *value);
    else
      out += "null";
  }
  out += ",\"is_synced\":";
  if (r.is_synced)
    append_integer(out, *r.is_synced);
  else
    out += "null";
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    out += ",\"";
    out += kRecordDataFieldNames[i];
    out += "\":";
    append_json_string(out, r.*kRecordDataFields[i]);
  }
  out += '}';
}

// An empty list gives "[]".
void fit_test_records_serialize(const std::vector<FitTestRecord>& records, std::string& out) {
  out += '[';
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    fit_test_record_serialize(records[i], out);
  }
  out += ']';
}

std::string fit_test_record_to_json(const FitTestRecord& record) {
  std::string out;
  // Only a starting capacity; a longer record makes the string grow.
  out.reserve(1400);
  fit_test_record_serialize(record, out);
  return out;
}

std::string fit_test_records_to_json(const std::vector<FitTestRecord>& records) {
  std::string out;
  out.reserve(2 + records.size() * 1400);
  fit_test_records_serialize(records, out);
  return out;
}

// The same keys, order and nulls as fit_test_record_serialize, as a document value. ordered_json
// keeps the order of insertion, whereas the plain json type would sort the keys.
nlohmann::ordered_json fit_test_record_to_json_value(const FitTestRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.id ? nlohmann::ordered_json(*r.id) : nlohmann::ordered_json(nullptr);
  for (size_t pos = 1; pos <= 4; ++pos) {
    const auto& value = r.*kOptionalTexts[pos];
    j[std::string(kRecordFieldNames[pos])] =
        value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
  j["is_synced"] =
      r.is_synced ? nlohmann::ordered_json(*r.is_synced) : nlohmann::ordered_json(nullptr);
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    j[std::string(kRecordDataFieldNames[i])] = r.*kRecordDataFields[i];
  }
  return j;
}

// ---- Reading ----

std::string JsonReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Skips whitespace and leaves pos_ on the next byte without consuming it, so callers may use pos_
// as the start of the value. The cast keeps byte 0xFF at 255, distinct from the -1 that means end
// of text.
int JsonTextReader::peek() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool JsonTextReader::fail(std::string message) {
  return fail_at(pos_, std::move(message));
}

bool JsonTextReader::fail_at(size_t at, std::string message) {
  // The first error stays. Outer readers that fail as a consequence cannot overwrite the more
  // exact message, and later reads return at once because error_ is set.
  if (error_) return false;
  // An error at the end of the text is reported on its last byte.
  if (at >= text_.size() && !text_.empty()) at = text_.size() - 1;
  JsonReadError e;
  e.message = std::move(message);
  size_t line_start = 0;
  // Line and column are worked out only on failure, by rescanning from the start. In "{\n  x" an
  // error at offset 4 has its line starting at 2, which gives column 4 - 2 + 1 = 3. Columns count
  // bytes, not characters.
  for (size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = text_.empty() ? 0 : at - line_start + 1;
  error_ = std::move(e);
  return false;
}

bool JsonTextReader::expect(char c, std::string_view message) {
  if (error_) return false;
  if (peek() != static_cast<unsigned char>(c)) return fail(std::string(message));
  ++pos_;
  return true;
}

// Finds where the number ends without moving pos_; the caller advances. `is_integer` goes by
// spelling, so 1.0 and 1e3 are not integers.
bool JsonTextReader::scan_number(size_t& end, bool& is_integer) {
  size_t p = pos_;
  auto digit = [&](size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (p < text_.size() && text_[p] == '-') ++p;
  if (!digit(p)) return fail_at(p, "invalid number");
  // A leading zero stands alone, as JSON demands. In 012 the number ends after the 0, and the
  // caller's next read meets the stray 1.
  if (text_[p] == '0') {
    ++p;
  } else {
    while (digit(p)) ++p;
  }
  is_integer = true;
  if (p < text_.size() && text_[p] == '.') {
    is_integer = false;
    ++p;
    if (!digit(p)) return fail_at(p, "invalid number");
    while (digit(p)) ++p;
  }
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    is_integer = false;
    ++p;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (!digit(p)) return fail_at(p, "invalid number");
    while (digit(p)) ++p;
  }
  end = p;
  return true;
}

bool JsonTextReader::read_string_raw(std::string& out) {
  // REQUIRES: text_[pos_] == '"'.
  ++pos_;
  // The decoded text replaces what `out` held. On failure it keeps the part decoded so far.
  out.clear();
  while (true) {
    size_t run = pos_;
    bool has_high = false;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (needs_escape(c)) break;
      has_high |= c >= 0x80;
      ++pos_;
    }
    std::string_view chunk = text_.substr(run, pos_ - run);
    // UTF-8 is checked per run, and only when a byte from 0x80 up was seen. Runs break at ASCII
    // bytes alone, so a valid multibyte character is not split between two runs.
    if (has_high && !text::is_valid_utf8(chunk)) return fail_at(run, "invalid unicode code point");
    out.append(chunk);
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads four hex digits into v, highest first: 00e9 gives 0xE9. A bad digit is reported at
        // its own position.
        auto hex4 = [&](uint32_t& v) {
          if (pos_ + 4 > text_.size()) return fail("EOF while parsing a string");
          v = 0;
          for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= uint32_t(h - 'A' + 10);
            else
              return fail_at(pos_ - 1, "invalid escape");
          }
          return true;
        };
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A low surrogate is valid only as the second half of a pair, which the next branch
        // consumes, so one met here has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return fail("unexpected end of hex escape");
          }
          pos_ += 2;
          uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: return fail_at(pos_ - 1, "invalid escape");
    }
  }
}

std::string JsonTextReader::describe_value_here() {
  // Consumes a scalar to describe it; containers are described without being read.
  int c = peek();
  // Moves past the word only if it matches; otherwise the "" returned tells fail_invalid_type that
  // no value stands here.
  auto literal = [&](std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  };
  switch (c) {
    case 'n': return literal("null") ? "null" : "";
    case 't': return literal("true") ? "boolean `true`" : "";
    case 'f': return literal("false") ? "boolean `false`" : "";
    case '[': return "sequence";
    case '{': return "map";
    case '"': {
      std::string s;
      // A broken string has already set error_, which the caller tests before it looks at the
      // empty description.
      if (!read_string_raw(s)) return "";
      std::string quoted = "string ";
      append_json_string(quoted, s);
      return quoted;
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t end = 0;
    bool is_integer = false;
    size_t start = pos_;
    if (!scan_number(end, is_integer)) return "";
    pos_ = end;
    std::string raw(text_.substr(start, end - start));
    return (is_integer ? "integer `" : "floating point `") + raw + "`";
  }
  return "";
}

bool JsonTextReader::fail_invalid_type(std::string_view expected) {
  if (error_) return false;
  // peek() runs first for its side effect of skipping whitespace, so `start` is the value's first
  // byte.
  size_t start = (peek(), pos_);
  std::string what = describe_value_here();
  // Describing the value may itself have failed, for example on a bad escape; that more exact
  // error is kept.
  if (error_) return false;
  if (what.empty()) {
    pos_ = start;
    return fail(start >= text_.size() ? "EOF while parsing a value" : "expected value");
  }
  // Points at the last byte of a scalar that was consumed: for 12 at offset 5, pos_ is 7 and the
  // error is at 6. A container is not consumed, so its opening bracket is reported.
  size_t at = pos_ > start ? pos_ - 1 : start;
  return fail_at(at, "invalid type: " + what + ", expected " + std::string(expected));
}

bool JsonTextReader::read_string(std::string& out, std::string_view expected) {
  if (error_) return false;
  if (peek() != '"') return fail_invalid_type(expected);
  return read_string_raw(out);
}

// The return value tells only whether reading may go on; `is_null` tells whether a null was
// consumed. Without a null nothing but whitespace is passed, and the caller reads the value next.
bool JsonTextReader::read_null_if_present(bool& is_null) {
  is_null = false;
  if (error_) return false;
  if (peek() != 'n') return true;
  if (text_.substr(pos_, 4) != "null") return fail("expected ident");
  pos_ += 4;
  is_null = true;
  return true;
}

bool JsonTextReader::read_integer(int64_t& out, int64_t lo, int64_t hi, std::string_view expected) {
  if (error_) return false;
  int c = peek();
  if (!(c == '-' || (c >= '0' && c <= '9'))) return fail_invalid_type(expected);
  size_t start = pos_;
  size_t end = 0;
  bool is_integer = false;
  if (!scan_number(end, is_integer)) return false;
  std::string_view raw = text_.substr(start, end - start);
  pos_ = end;
  // A number written with a fraction or exponent is refused even when its value is whole, as 1.0.
  if (!is_integer) {
    return fail_at(end - 1, "invalid type: floating point `" + std::string(raw) + "`, expected " +
                                std::string(expected));
  }
  int64_t v = 0;
  auto res = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // from_chars reports a number beyond int64_t through `ec`, so overflow and the caller's
  // inclusive range end in the same refusal. `out` is assigned only after both pass.
  if (res.ec != std::errc() || v < lo || v > hi) {
    return fail_at(end - 1, "invalid value: integer `" + std::string(raw) + "`, expected " +
                                std::string(expected));
  }
  out = v;
  return true;
}

// REQUIRES: the opening brace is consumed and `first` is true before the first call. On true with
// `done` unset, the key and its colon are consumed and the caller must read or skip the value
// before calling again. With `done` set, the closing brace is consumed.
bool JsonTextReader::next_member(bool& first, std::string& key, bool& done) {
  if (error_) return false;
  done = false;
  int c = peek();
  if (c == -1) return fail("EOF while parsing an object");
  if (first) {
    first = false;
    if (c == '}') {
      ++pos_;
      done = true;
      return true;
    }
  } else {
    if (c == '}') {
      ++pos_;
      done = true;
      return true;
    }
    if (c != ',') return fail("expected `,` or `}`");
    ++pos_;
    // After a comma another key must follow, so {"a":1,} is refused here and not taken as a closed
    // object.
    c = peek();
    if (c == '}') return fail("trailing comma");
    if (c == -1) return fail("EOF while parsing an object");
  }
  if (c != '"') return fail("key must be a string");
  if (!read_string_raw(key)) return false;
  if (peek() == -1) return fail("EOF while parsing an object");
  return expect(':', "expected `:`");
}

// The array counterpart of next_member, with the same loop: the opening bracket is already
// consumed, and the caller reads one value after each true without `done`.
bool JsonTextReader::next_element(bool& first, bool& done) {
  if (error_) return false;
  done = false;
  int c = peek();
  if (c == -1) return fail("EOF while parsing a list");
  if (c == ']') {
    if (!first) {
      ++pos_;
      done = true;
      return true;
    }
    ++pos_;
    first = false;
    done = true;
    return true;
  }
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail("expected `,` or `]`");
  ++pos_;
  c = peek();
  if (c == ']') return fail("trailing comma");
  if (c == -1) return fail("EOF while parsing a list");
  return true;
}

bool JsonTextReader::skip_value() {
  return skip_value_at_depth(0);
}

bool JsonTextReader::skip_value_at_depth(int depth) {
  if (error_) return false;
  if (depth > kMaxDepth) return fail("recursion limit exceeded");
  int c = peek();
  switch (c) {
    case -1: return fail("EOF while parsing a value");
    case '"': {
      // Skipped strings are decoded in full, so a bad escape or invalid UTF-8 fails the text even
      // under a key nobody reads.
      std::string scratch;
      return read_string_raw(scratch);
    }
    case '{': {
      ++pos_;
      bool first = true, done = false;
      std::string key;
      while (next_member(first, key, done) && !done) {
        if (!skip_value_at_depth(depth + 1)) return false;
      }
      // The loop ends both at the closing brace and on an error, and only error_ tells them apart.
      return !error_;
    }
    case '[': {
      ++pos_;
      bool first = true, done = false;
      while (next_element(first, done) && !done) {
        if (!skip_value_at_depth(depth + 1)) return false;
      }
      return !error_;
    }
    case 't':
    case 'f':
    case 'n': {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (text_.substr(pos_, word.size()) != word) return fail("expected ident");
      pos_ += word.size();
      return true;
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t end = 0;
    bool is_integer = false;
    if (!scan_number(end, is_integer)) return false;
    pos_ = end;
    return true;
  }
  return fail("expected value");
}

// Call after the top-level value: whitespace may follow it, anything else is an error.
bool JsonTextReader::finish() {
  if (error_) return false;
  if (peek() != -1) return fail("trailing characters");
  return true;
}

// ---- The record's readers ----

std::optional<size_t> fit_test_record_field_index(std::string_view key) {
  // Names match exactly, case included. The index found is the field's position, which read_field
  // takes.
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    const auto& name = kRecordFieldNames[i];
    if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

namespace {

// Reads the value of field `pos` by the field's value rule.
bool read_field(JsonTextReader& reader, FitTestRecord& r, size_t pos) {
  if (pos >= kRecordBookkeepingCount) {
    // Data fields are plain texts with no absent state, so null is refused here as a wrong type,
    // unlike in the bookkeeping fields below.
    return reader.read_string(r.*kRecordDataFields[pos - kRecordBookkeepingCount]);
  }
  bool is_null = false;
  if (!reader.read_null_if_present(is_null)) return false;
  if (pos == kIdPos) {
    if (is_null) return r.id.reset(), true;
    int64_t v = 0;
    if (!reader.read_integer(v, INT64_MIN, INT64_MAX, "i64")) return false;
    r.id = v;
    return true;
  }
  if (pos == kIsSyncedPos) {
    if (is_null) return r.is_synced.reset(), true;
    int64_t v = 0;
    if (!reader.read_integer(v, INT32_MIN, INT32_MAX, "i32")) return false;
    // The range check above makes this narrowing lossless.
    r.is_synced = static_cast<int32_t>(v);
    return true;
  }
  // `id` and `is_synced` have returned by now, so pos is 1 to 4 and the null slot is not reached.
  auto& slot = r.*kOptionalTexts[pos];
  if (is_null) return slot.reset(), true;
  std::string value;
  if (!reader.read_string(value)) return false;
  slot = std::move(value);
  return true;
}

}  // namespace

bool fit_test_record_visit_map(JsonTextReader& reader, FitTestRecord& out) {
  // Starts from an empty record, so a missing key leaves its field absent or empty, and a reused
  // object keeps nothing of its former record.
  out = FitTestRecord{};
  std::bitset<kRecordFieldCount> seen;
  bool first = true, done = false;
  std::string key;
  while (reader.next_member(first, key, done) && !done) {
    auto pos = fit_test_record_field_index(key);
    if (!pos) {
      // Unknown keys are allowed, even repeated, but their values must still be well-formed JSON.
      if (!reader.skip_value()) return false;
      continue;
    }
    // `seen` marks keys, not values, so {"id":null,"id":7} is refused although the first one
    // stored nothing.
    if (seen.test(*pos)) {
      return reader.fail("duplicate field `" + std::string(kRecordFieldNames[*pos]) + "`");
    }
    seen.set(*pos);
    if (!read_field(reader, out, *pos)) return false;
  }
  return !reader.failed();
}

bool fit_test_record_deserialize(JsonTextReader& reader, FitTestRecord& out) {
  if (reader.failed()) return false;
  int c = reader.peek();
  if (c == '{') {
    // peek() has already shown the bracket, so this only consumes it and the empty message is not
    // used.
    reader.expect('{', "");
    return fit_test_record_visit_map(reader, out);
  }
  if (c != '[') return reader.fail_invalid_type("struct FitTestRecord");
  reader.expect('[', "");
  out = FitTestRecord{};
  bool first = true, done = false;
  // The array form gives values by position. It may stop early: [7] sets `id` to 7 and leaves the
  // other 53 fields at their defaults, and [] is an empty record.
  for (size_t pos = 0; pos < kRecordFieldCount; ++pos) {
    if (!reader.next_element(first, done)) return false;
    if (done) return true;
    if (!read_field(reader, out, pos)) return false;
  }
  // After all 54 values only the closing bracket may follow.
  if (!reader.next_element(first, done)) return false;
  if (!done) return reader.fail("trailing characters");
  return true;
}

namespace {

// A JSON array of records: each is read into the object that `slot()` gives, then handed to
// `read`.
template <typename Slot, typename Read>
bool read_record_array(JsonTextReader& reader, Slot slot, Read read) {
  if (reader.failed()) return false;
  if (reader.peek() != '[') return reader.fail_invalid_type("a sequence");
  reader.expect('[', "");
  bool first = true, done = false;
  while (reader.next_element(first, done) && !done) {
    // The slot is taken before the value is read, so on failure it may hold a half-filled record.
    // `read` is not called for that one.
    FitTestRecord& record = slot();
    if (!fit_test_record_deserialize(reader, record)) break;
    read(record);
  }
  return !reader.failed();
}

}  // namespace

bool fit_test_record_vec_visitor(JsonTextReader& reader, std::vector<FitTestRecord>& out) {
  out.clear();
  // The reference from emplace_back is used only until the next element is added, when the vector
  // may move its records.
  if (read_record_array(
          reader, [&]() -> FitTestRecord& { return out.emplace_back(); }, [](const FitTestRecord&) {})) {
    return true;
  }
  // Drops the records read before the error along with the unfinished one, so a failed read leaves
  // an empty list.
  out.clear();
  return false;
}

bool fit_test_record_list_visit(JsonTextReader& reader,
                                const std::function<void(const FitTestRecord&)>& each) {
  // One record is reused for the whole array, so memory does not grow with its length. `each` must
  // copy what it wants to keep, and it has already run for the earlier records when a later one
  // fails.
  FitTestRecord record;
  return read_record_array(reader, [&]() -> FitTestRecord& { return record; }, each);
}

JsonRead<FitTestRecord> parse_fit_test_record(std::string_view text) {
  JsonTextReader reader(text);
  FitTestRecord record;
  // finish() runs only after a successful read and refuses text behind the record. Either failure
  // has set the reader's error, which is what gets returned.
  if (!fit_test_record_deserialize(reader, record) || !reader.finish()) return reader.error();
  return record;
}

JsonRead<std::vector<FitTestRecord>> parse_fit_test_record_list(std::string_view text) {
  JsonTextReader reader(text);
  std::vector<FitTestRecord> records;
  if (!fit_test_record_vec_visitor(reader, records) || !reader.finish()) return reader.error();
  return records;
}

}  // namespace sealbook
