// The program's one regular-expression dialect, on PCRE2. Flags stand inline at the start of a
// pattern: (?i) case-insensitive by Unicode simple case folding, (?m) multi-line (only a line
// feed ends a line; without it `$` matches only at the very end of the text). \d, \s, \w and \b
// are Unicode: \s is exactly White_Space, \w is Alphabetic, marks, decimal digits, connector
// punctuation and joiners. Invalid UTF-8 in a subject never matches and never fails.
//
// A compiled Regex is immutable: any number of threads may search with it at once (each search
// makes its own match data). LazyRegex builds one the first time any thread needs it.
//
//   static const LazyRegex kTime(R"((\d{2}):(\d{2}))");
//   if (auto m = kTime->find(text)) use(m->group(1));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::regex {

// One match in a subject. Holds views into that subject: keep the subject alive and unchanged
// while the Match is used.
class Match {
 public:
  // The whole match (group 0).
  std::string_view text() const { return *groups_[0]; }
  size_t start() const { return offsets_[0]; }
  size_t end() const { return offsets_[0] + groups_[0]->size(); }

  // Number of groups, group 0 included.
  size_t group_count() const { return groups_.size(); }

  // Group `index`: nullopt when the group took no part in the match (or does not exist);
  // an empty view when it took part and matched nothing.
  std::optional<std::string_view> group(size_t index) const;

  // Group `index` as a text: empty for a group that took no part.
  std::string_view group_or_empty(size_t index) const { return group(index).value_or(""); }

 private:
  friend class Regex;
  std::vector<std::optional<std::string_view>> groups_;
  std::vector<size_t> offsets_;
};

class Regex {
 public:
  // Compiles `pattern`; nullopt with *error filled ("offset N: reason") when it does not compile.
  static std::optional<Regex> try_compile(std::string_view pattern, std::string* error = nullptr);

  // For the program's fixed patterns: one that does not compile is a programming error, so this
  // writes the reason to standard error and aborts.
  explicit Regex(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  const std::string& pattern() const { return pattern_; }

  bool is_match(std::string_view subject) const;

  // The leftmost match that begins at or after byte `start_at` (the text before it still counts
  // for lookbehind, \b and ^).
  std::optional<Match> find(std::string_view subject, size_t start_at = 0) const;

  // Successive non-overlapping matches from the left, at most `limit` of them. An empty match
  // directly at the end of the previous match is skipped.
  std::vector<Match> find_all(std::string_view subject, size_t limit = SIZE_MAX) const;

  size_t count(std::string_view subject) const;

  // Replaces every match of find_all. In `replacement`, $N and ${N} stand for group N ($0 the
  // whole match; a group that took no part or does not exist gives nothing), $$ for a dollar.
  // After $ the reference is the longest run of ASCII letters, digits and low lines, so write
  // ${1}a for group 1 followed by "a". A $ before anything else is kept literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Code;
  Regex(std::string pattern, std::unique_ptr<Code> code);

  std::string pattern_;
  std::unique_ptr<Code> code_;
};

// A pattern compiled on first use, by whichever thread needs it first; a thread that needs it
// while another builds it waits. Lives for the process; never rebuilt.
class LazyRegex {
 public:
  constexpr explicit LazyRegex(const char* pattern) : pattern_(pattern) {}
  LazyRegex(const LazyRegex&) = delete;
  LazyRegex& operator=(const LazyRegex&) = delete;

  const Regex& get() const;
  const Regex& operator*() const { return get(); }
  const Regex* operator->() const { return &get(); }

  std::string_view pattern() const { return pattern_; }
  // Whether some thread has built it (for tests of build-on-first-use).
  bool is_built() const;

 private:
  const char* pattern_;
  mutable std::once_flag once_;
  mutable std::optional<Regex> regex_;
  mutable std::atomic<bool> built_{false};
};

// The PCRE2 pattern text that `pattern` becomes: \s, \S, \w, \W, \b and \B rewritten as the
// Unicode property classes above. Exposed for tests.
std::string translate_pattern(std::string_view pattern);

}  // namespace sealbook::regex
