// command_body.cpp reads a command's argument object from the page's request body as it comes.

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <streambuf>
#include <vector>

#include "app/command.h"

namespace sealbook {

namespace {

// The body as a stream, refilled from the reader a buffer at a time.
class BodyBuffer : public std::streambuf {
 public:
  explicit BodyBuffer(const BodyReader& read) : read_(read) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const size_t n = read_(buffer_.data(), buffer_.size());
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + std::min(n, buffer_.size()));
    return traits_type::to_int_type(*gptr());
  }

 private:
  const BodyReader& read_;
  std::array<char, 65536> buffer_{};
};

// Builds the value as nlohmann's own DOM reader does (a key given twice keeps its last value),
// except that texts are moved out of the lexer's buffer: the DOM reader copies them, which
// holds a large text twice.
class MovingBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit MovingBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return put(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)) != nullptr; }
  bool string(string_t& value) { return put(Json(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    open_.push_back(put(Json::object()));
    return true;
  }
  bool key(string_t& name) {
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(put(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where a value goes: the root, the next element of the open array, or the member whose key
  // came last. An element's address holds while it is open: its container grows only after it
  // closes.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

}  // namespace

std::optional<Json> read_command_body(const BodyReader& read) {
  BodyBuffer buffer(read);
  if (buffer.sgetc() == std::char_traits<char>::eof()) return Json::object();
  std::istream in(&buffer);
  Json value;
  MovingBuilder builder(value);
  if (!Json::sax_parse(in, &builder)) return std::nullopt;
  return value;
}

std::optional<Json> read_command_body(std::string_view body) {
  return read_command_body([&body](char* out, size_t size) {
    const size_t n = std::min(size, body.size());
    std::memcpy(out, body.data(), n);
    body.remove_prefix(n);
    return n;
  });
}

}  // namespace sealbook
