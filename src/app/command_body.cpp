// command_body.cpp reads a command's argument object from the page's request body as it comes.
// nlohmann's reader keeps each token's raw bytes beside its decoded text, so a large text
// argument (a backup to restore) would be held twice more than the body; this reader holds the
// decoded value alone and leaves numbers to nlohmann, so that both read every body alike.
// Nesting is bounded: every level open costs an array or object and its first slot (some 70
// bytes for one byte of body), so a body of brackets alone would take 70 times its size.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/command.h"
#include "util/text.h"

namespace sealbook {

namespace {

class BodyParser {
 public:
  explicit BodyParser(const BodyReader& read) : read_(read) {}

  // The value, or nullopt with `too_deep` saying whether the body nested past the bound.
  std::optional<Json> parse() {
    if (peek() == kEnd) return Json::object();
    if (!skip_byte_order_mark()) return std::nullopt;
    Json root;
    // The open containers, innermost last. An element's address holds while it is open: its
    // container grows only after it closes.
    std::vector<Json*> open;
    Json* slot = &root;  // where the next value goes
    for (;;) {
      bool complete = false;
      if (!read_value(*slot, complete)) return std::nullopt;
      if (!complete) {  // a container with a first element or member to come
        if (open.size() == kMaxCommandBodyDepth) {
          too_deep = true;  // refused at once: the rest of the body is not read
          return std::nullopt;
        }
        open.push_back(slot);
        if (!next_slot(*slot, slot)) return std::nullopt;
        continue;
      }
      // The value is done: close what it completes, up to the next element or member.
      for (;;) {
        if (open.empty())
          return peek_past_blanks() == kEnd ? std::optional<Json>(std::move(root)) : std::nullopt;
        Json& container = *open.back();
        const int c = peek_past_blanks();
        if (c == ',') {
          take();
          if (!next_slot(container, slot)) return std::nullopt;
          break;
        }
        if (c != (container.is_object() ? '}' : ']')) return std::nullopt;
        take();
        open.pop_back();
      }
    }
  }

 private:
  static constexpr int kEnd = -1;

  int peek() {
    if (at_ == end_ && !refill()) return kEnd;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  int take() {
    const int c = peek();
    if (c != kEnd) ++at_;
    return c;
  }
  bool refill() {
    if (done_) return false;
    at_ = 0;
    end_ = read_(buffer_.data(), buffer_.size());
    if (end_ > buffer_.size()) end_ = buffer_.size();
    done_ = end_ == 0;
    return !done_;
  }
  int peek_past_blanks() {
    for (;;) {
      const int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      ++at_;
    }
  }
  // nlohmann's reader passes over a UTF-8 byte order mark at the start.
  bool skip_byte_order_mark() {
    if (peek() != 0xEF) return true;
    take();
    return take() == 0xBB && take() == 0xBF;
  }

  // A value into `out`. A container that holds something is left open (`complete` false).
  bool read_value(Json& out, bool& complete) {
    complete = true;
    const int c = peek_past_blanks();
    switch (c) {
      case '{':
      case '[':
        take();
        out = c == '{' ? Json::object() : Json::array();
        if (peek_past_blanks() == (c == '{' ? '}' : ']')) {
          take();
          return true;
        }
        complete = false;
        return true;
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return read_word("true", Json(true), out);
      case 'f': return read_word("false", Json(false), out);
      case 'n': return read_word("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number(out);
        return false;
    }
  }

  // The slot of the container's next element, or of its next member once its key is read.
  bool next_slot(Json& container, Json*& slot) {
    if (container.is_array()) {
      container.push_back(Json());
      slot = &container.back();
      return true;
    }
    if (peek_past_blanks() != '"') return false;
    std::string key;
    if (!read_string(key)) return false;
    if (peek_past_blanks() != ':') return false;
    take();
    // A key given twice keeps its last value, in its first place, as nlohmann's reader does.
    slot = &container[key];
    return true;
  }

  bool read_word(const char* word, Json value, Json& out) {
    for (const char* w = word; *w != '\0'; ++w) {
      if (take() != static_cast<unsigned char>(*w)) return false;
    }
    out = std::move(value);
    return true;
  }

  // The number's characters, read as nlohmann reads them.
  bool read_number(Json& out) {
    std::string token;
    for (int c = peek(); c > 0 && std::strchr("0123456789+-.eE", c) != nullptr; c = peek()) {
      token += static_cast<char>(c);
      take();
    }
    Json number = Json::parse(token, nullptr, false);
    if (number.is_discarded() || !number.is_number()) return false;
    out = std::move(number);
    return true;
  }

  bool read_hex4(uint32_t& out) {
    out = 0;
    for (int n = 0; n < 4; ++n) {
      const int c = take();
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      out = out * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  bool read_escape(std::string& out) {
    const int c = take();
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (take() != '\\' || take() != 'u' || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  // A string after its opening quote is peeked: escapes decoded, control characters and
  // invalid UTF-8 refused. Plain runs are copied a buffer at a time.
  bool read_string(std::string& out) {
    take();
    for (;;) {
      if (at_ == end_ && !refill()) return false;
      size_t run = at_;
      while (run < end_) {
        const auto b = static_cast<unsigned char>(buffer_[run]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++run;
      }
      out.append(buffer_.data() + at_, run - at_);
      at_ = run;
      if (at_ == end_) continue;
      const int c = take();
      if (c == '"') return text::is_valid_utf8(out);
      if (c != '\\' || !read_escape(out)) return false;
    }
  }


 public:
  bool too_deep = false;

 private:
  const BodyReader& read_;
  std::array<char, 65536> buffer_{};
  size_t at_ = 0;
  size_t end_ = 0;
  bool done_ = false;
};

}  // namespace

std::optional<Json> read_command_body(const BodyReader& read, std::string* why) {
  BodyParser parser(read);
  auto value = parser.parse();
  if (!value && why != nullptr) {
    *why = parser.too_deep ? "the command body nests deeper than " +
                                 std::to_string(kMaxCommandBodyDepth) + " levels"
                           : "the command body is not JSON";
  }
  return value;
}

std::optional<Json> read_command_body(std::string_view body, std::string* why) {
  return read_command_body([&body](char* out, size_t size) {
    const size_t n = std::min(size, body.size());
    if (n == 0) return n;  // an empty view may hold no pointer at all
    std::memcpy(out, body.data(), n);
    body.remove_prefix(n);
    return n;
  }, why);
}

}  // namespace sealbook
