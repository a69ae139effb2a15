// regex.cpp puts the program's dialect on PCRE2. PCRE2's own UCP classes are close to Unicode's
// but not equal (its \s takes U+180E, its \w misses combining marks and takes ², ½), so the
// pattern text is rewritten with property classes before it is compiled.
#include "util/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace sealbook::regex {

namespace {

// Unicode's word characters, as a class body.
constexpr std::string_view kWordClassBody = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

std::string word_class() {
  return "[" + std::string(kWordClassBody) + "]";
}
std::string non_word_class() {
  return "[^" + std::string(kWordClassBody) + "]";
}

std::string word_boundary(bool is_boundary) {
  const std::string w = word_class();
  if (is_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};

size_t next_code_point(std::string_view s, size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

struct Regex::Code {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  size_t group_count = 1;  // group 0 included
};

std::string translate_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (e == 'Q') {  // literal run up to \E, copied untouched
        size_t end = p.find("\\E", i + 2);
        size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      switch (e) {
        case 's': out += "\\p{White_Space}"; break;
        case 'S': out += "\\P{White_Space}"; break;
        case 'w': out += in_class ? std::string(kWordClassBody) : word_class(); break;
        case 'W':
          // A negated class cannot be merged into another class; PCRE2's own \W serves there.
          out += in_class ? std::string("\\W") : non_word_class();
          break;
        case 'b': out += in_class ? std::string("\\b") : word_boundary(true); break;
        case 'B': out += in_class ? std::string("\\B") : word_boundary(false); break;
        default:
          out += c;
          out += e;
          break;
      }
      i += 2;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out += c;
        ++i;
        if (i < p.size() && p[i] == '^') out += p[i++];
        if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ] is literal
        continue;
      }
      if (c == '(' && p.substr(i, 3) == "(?#") {  // comment: copied to its end
        size_t end = p.find(')', i);
        size_t stop = end == std::string_view::npos ? p.size() : end + 1;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
    } else {
      if (c == '[' && p.substr(i, 2) == "[:") {  // POSIX class name inside a class
        size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
    }
    out += c;
    ++i;
  }
  return out;
}

std::optional<Regex> Regex::try_compile(std::string_view pattern, std::string* error) {
  const std::string translated = translate_pattern(pattern);
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> ctx(
      pcre2_compile_context_create(nullptr));
  if (!ctx) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF |
                           PCRE2_NEVER_BACKSLASH_C;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* raw =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                    &error_code, &error_offset, ctx.get());
  if (!raw) {
    if (error) {
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(error_code, buffer, sizeof buffer);
      *error =
          "offset " + std::to_string(error_offset) + ": " + reinterpret_cast<const char*>(buffer);
    }
    return std::nullopt;
  }
  auto code = std::make_unique<Code>();
  code->code.reset(raw);
  // JIT is only a speed-up; without it the interpreter gives the same matches.
  pcre2_jit_compile(raw, PCRE2_JIT_COMPLETE);
  uint32_t captures = 0;
  pcre2_pattern_info(raw, PCRE2_INFO_CAPTURECOUNT, &captures);
  code->group_count = captures + 1;
  return Regex(std::string(pattern), std::move(code));
}

Regex::Regex(std::string pattern, std::unique_ptr<Code> code)
    : pattern_(std::move(pattern)), code_(std::move(code)) {}

Regex::Regex(std::string_view pattern) {
  std::string error;
  auto compiled = try_compile(pattern, &error);
  if (!compiled) {
    std::fprintf(stderr, "Invalid built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), error.c_str());
    std::abort();
  }
  *this = std::move(*compiled);
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<std::string_view> Match::group(size_t index) const {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<Match> Regex::find(std::string_view subject, size_t start_at) const {
  if (start_at > subject.size()) return std::nullopt;
  // Match data per call: the compiled code is shared read-only between threads.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
  if (!data) return std::nullopt;
  int rc = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), start_at, 0, data.get(), nullptr);
  // Anything but a match (no match, or a resource limit on a pathological subject) reads as
  // no match: the callers' contract is "found or not".
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Match m;
  m.groups_.resize(code_->group_count);
  m.offsets_.assign(code_->group_count, 0);
  for (size_t g = 0; g < code_->group_count && g < static_cast<size_t>(rc); ++g) {
    PCRE2_SIZE begin = ovector[2 * g], end = ovector[2 * g + 1];
    if (begin == PCRE2_UNSET || end < begin) continue;
    m.groups_[g] = subject.substr(begin, end - begin);
    m.offsets_[g] = begin;
  }
  return m;
}

bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

std::vector<Match> Regex::find_all(std::string_view subject, size_t limit) const {
  std::vector<Match> matches;
  size_t pos = 0;
  std::optional<size_t> last_end;
  while (pos <= subject.size() && matches.size() < limit) {
    auto m = find(subject, pos);
    if (!m) break;
    const bool is_empty = m->start() == m->end();
    if (is_empty && last_end && m->start() == *last_end) {
      if (m->start() >= subject.size()) break;
      pos = next_code_point(subject, m->start());
      continue;
    }
    last_end = m->end();
    pos = is_empty ? (m->end() >= subject.size() ? subject.size() + 1
                                                 : next_code_point(subject, m->end()))
                   : m->end();
    matches.push_back(std::move(*m));
  }
  return matches;
}

size_t Regex::count(std::string_view subject) const {
  return find_all(subject).size();
}

namespace {

bool is_reference_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text a reference name stands for in `m`: a group number, else nothing.
std::string_view reference_text(const Match& m, std::string_view name) {
  size_t index = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return {};
    index = index * 10 + static_cast<size_t>(c - '0');
    if (index > m.group_count()) return {};
  }
  return m.group_or_empty(index);
}

void expand(const Match& m, std::string_view replacement, std::string& out) {
  size_t i = 0;
  while (i < replacement.size()) {
    char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      ++i;
      continue;
    }
    char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (next == '{') {
      size_t close = replacement.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += c;
        ++i;
        continue;
      }
      out += reference_text(m, replacement.substr(i + 2, close - i - 2));
      i = close + 1;
      continue;
    }
    size_t end = i + 1;
    while (end < replacement.size() && is_reference_char(replacement[end])) ++end;
    if (end == i + 1) {
      out += c;
      ++i;
      continue;
    }
    out += reference_text(m, replacement.substr(i + 1, end - i - 1));
    i = end;
  }
}

}  // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    expand(m, replacement, out);
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

const Regex& LazyRegex::get() const {
  std::call_once(once_, [this] {
    regex_.emplace(pattern_);
    built_.store(true, std::memory_order_release);
  });
  return *regex_;
}

bool LazyRegex::is_built() const {
  return built_.load(std::memory_order_acquire);
}

}  // namespace sealbook::regex
