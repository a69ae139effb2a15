// The JSON form of FitTestRecord: a byte-exact compact writer (the server client hashes its
// bytes) and a strict one-pass reader (object or array form, duplicate keys refused, integer
// kinds checked). Pure functions on values; any thread.
//
//   std::string text = fit_test_record_to_json(record);
//   auto back = parse_fit_test_record(text);
//   if (!back.ok()) return AppError::http(back.error().text());
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "database/record.h"

namespace sealbook {

// ---- Writing ----

// Appends the record's compact JSON object: all 54 keys in position order, absent optionals as
// null, data fields always strings. Cannot fail.
void fit_test_record_serialize(const FitTestRecord& record, std::string& out);
// Appends "[" the records' objects separated by "," "]".
void fit_test_records_serialize(const std::vector<FitTestRecord>& records, std::string& out);

std::string fit_test_record_to_json(const FitTestRecord& record);
std::string fit_test_records_to_json(const std::vector<FitTestRecord>& records);

// Appends `text` as a JSON string with the record writer's escapes: \" \\ \b \t \n \f \r,
// \u00xx (lower-case hex) for other controls, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

// The record as an ordered JSON value with the same keys, order and values, for answers that
// embed records in a larger document. Texts that are not valid UTF-8 are the caller's to handle
// when dumping (nlohmann's error handler).
nlohmann::ordered_json fit_test_record_to_json_value(const FitTestRecord& record);

// ---- Reading ----

// Where and why a read stopped. line and column count from 1 (the column in bytes).
struct JsonReadError {
  std::string message;
  size_t line = 1;
  size_t column = 0;

  // message + " at line L column C"
  std::string text() const;
};

// A strict, non-allocating-where-possible pull reader over one JSON text. Every reading call
// returns false once the reader has failed; error() then tells why and where. Reusable for
// documents that embed records (the backup text).
class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  bool failed() const { return error_.has_value(); }
  // REQUIRES: failed().
  const JsonReadError& error() const { return *error_; }
  size_t offset() const { return pos_; }

  // Skips JSON whitespace (blank, tab, line feed, carriage return) and returns the next byte
  // without consuming it, or -1 at the end of the text.
  int peek();

  // Consumes `c` after whitespace; fails with `message` when anything else is there.
  bool expect(char c, std::string_view message);

  // Reads a string value (after whitespace) into `out`, escapes decoded. `expected` names what
  // a value of another type should have been ("a string").
  bool read_string(std::string& out, std::string_view expected = "a string");
  // Reads null and returns true in `is_null`, or leaves the reader before a non-null value.
  bool read_null_if_present(bool& is_null);
  // Reads an integer that fits [lo, hi]; `expected` is the type's name for messages ("i64").
  bool read_integer(int64_t& out, int64_t lo, int64_t hi, std::string_view expected);
  // Reads and discards any well-formed value.
  bool skip_value();

  // Object members: call after the opening "{" was consumed. Returns true with `done` set at
  // the closing brace, else with `key` holding the next member's key and the colon consumed.
  bool next_member(bool& first, std::string& key, bool& done);
  // Array elements: call after "[" was consumed. True with `done` at "]", else positioned
  // before the next element.
  bool next_element(bool& first, bool& done);

  // The end-of-text rule: only whitespace may follow.
  bool finish();

  // Fails at the current position (or at `at`) with `message`. Always returns false.
  bool fail(std::string message);
  bool fail_at(size_t at, std::string message);
  // "invalid type: <what is here>, expected <expected>" for the value at the current position.
  bool fail_invalid_type(std::string_view expected);

 private:
  bool read_string_raw(std::string& out);
  bool scan_number(size_t& end, bool& is_integer);
  bool skip_value_at_depth(int depth);
  std::string describe_value_here();

  std::string_view text_;
  size_t pos_ = 0;
  std::optional<JsonReadError> error_;
};

// A value read from JSON text, or the reader's error.
template <typename T>
class [[nodiscard]] JsonRead {
 public:
  JsonRead(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  JsonRead(JsonReadError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  // REQUIRES: !ok().
  const JsonReadError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, JsonReadError> state_;
};

// The field position (0-53) whose name equals `key` byte for byte, or nullopt.
std::optional<size_t> fit_test_record_field_index(std::string_view key);

// One record (object or array form) at the reader's position; whitespace before it skipped.
// On failure `out` holds nothing useful.
bool fit_test_record_deserialize(JsonTextReader& reader, FitTestRecord& out);
// The members of an object whose "{" was consumed, through its closing brace.
bool fit_test_record_visit_map(JsonTextReader& reader, FitTestRecord& out);
// A list of records: a JSON array of record values. On failure `out` is emptied.
bool fit_test_record_vec_visitor(JsonTextReader& reader, std::vector<FitTestRecord>& out);
// The same list read one record at a time: `each` gets every record in order as soon as it is
// read (one object, refilled for the next), so that no more than one is held.
bool fit_test_record_list_visit(JsonTextReader& reader,
                                const std::function<void(const FitTestRecord&)>& each);

// Whole texts: the value, then the end-of-text rule.
JsonRead<FitTestRecord> parse_fit_test_record(std::string_view text);
JsonRead<std::vector<FitTestRecord>> parse_fit_test_record_list(std::string_view text);

}  // namespace sealbook
