#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/regex.h"

using sealbook::regex::Regex;

namespace {

std::optional<std::string> first_group(const char* pattern, std::string_view subject) {
  auto m = Regex(pattern).find(subject);
  if (!m) return std::nullopt;
  auto g = m->group(1);
  return g ? std::optional<std::string>(std::string(*g)) : std::nullopt;
}

}  // namespace

TEST(RegexDialect, ClassesAreUnicode) {
  struct Case {
    const char* pattern;
    std::string_view subject;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\s$)", "\u00A0", true},             // no-break space
      {R"(^\s$)", "\u0085", true},             // next line
      {R"(^\s$)", "\u3000", true},             // ideographic space
      {R"(^\s$)", "\u180E", false},            // Mongolian vowel separator: not White_Space
      {R"(^\s$)", "\u200B", false},            // zero-width space
      {R"(^[\s\-]$)", "\u2029", true},         // \s inside a class
      {R"(^\d$)", "\u0663", true},             // Arabic-Indic three
      {R"(^\d$)", "\u00B2", false},            // superscript two is no decimal digit
      {R"(^\w$)", "\u0301", true},             // combining mark
      {R"(^\w$)", "\u203F", true},             // connector punctuation
      {R"(^\w$)", "\u00BD", false},            // vulgar fraction
      {R"(\bMASK)", "CAF\u00C9MASK", false},   // é is a word character
      {R"(\bMASK)", "CAFE\u0301MASK", false},  // so is a combining accent
      {R"(\bMASK)", "CAF\u00C9 MASK", true},
      {R"(\BASK)", "MASK", true},
      {R"((?i)^[A-Z]+$)", "\u017Fmith", true},  // long s folds to s
      {R"((?i)^[A-Z]+$)", "\u212Aate", true},   // Kelvin sign folds to k
      {R"((?i)^[^a-z]$)", "\u017F", false},
      {R"(^[A-Z]$)", "\u017F", false},  // no folding without (?i)
      {R"(a$)", "a\n", false},          // $ only at the very end
      {R"((?m)a$)", "a\nb", true},
      {R"((?m)^b)", "a\nb", true},
      {R"(^b)", "a\nb", false},
      {R"(a.b)", "a\nb", false},  // . stops at a line feed
      {R"(a.b)", "a\rb", true},   // but not at a carriage return
      {R"(a[^\n]b)", "a\rb", true},
      {R"(x)", "\xFF\xFEx", true},  // invalid UTF-8 around a match is harmless
      {R"(\w)", "\xC3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).is_match(c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(RegexDialect, GroupThatTookNoPartDiffersFromEmptyGroup) {
  auto m = Regex(R"((a)|(b)())").find("b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 4u);
  EXPECT_EQ(m->group(1), std::nullopt);
  EXPECT_EQ(m->group(2), std::optional<std::string_view>("b"));
  EXPECT_EQ(m->group(3), std::optional<std::string_view>(""));
  EXPECT_EQ(m->group(9), std::nullopt);
  EXPECT_EQ(m->group_or_empty(1), "");
}

TEST(RegexDialect, AlternationIsLeftmostFirstAndRepeatsGreedyOrLazy) {
  EXPECT_EQ(first_group(R"((Y(?:es)?|N(?:o)?))", "Yesterday"), "Yes");
  EXPECT_EQ(first_group(R"((a|ab))", "ab"), "a");
  EXPECT_EQ(first_group(R"(<(.+?)>)", "<a><b>"), "a");
  EXPECT_EQ(first_group(R"(<(.+)>)", "<a><b>"), "a><b");
  EXPECT_EQ(first_group(R"(x(\d+))", "ab x12 x34"), "12");
}

TEST(RegexDialect, FindStartsAtAnOffsetButSeesTheTextBefore) {
  Regex word(R"(\bab)");
  EXPECT_FALSE(word.find("xab", 1));
  auto m = word.find("ab ab", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 3u);
  EXPECT_FALSE(word.find("ab", 3));
}

TEST(RegexDialect, IterationIsNonOverlappingFromTheLeft) {
  Regex number(R"(\d+(?:\.\d+)?)");
  EXPECT_EQ(number.count("01/02/2024"), 3u);
  EXPECT_EQ(number.count("99.97"), 1u);
  EXPECT_EQ(number.count(""), 0u);
  auto all = number.find_all("1 22 333", 2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text(), "22");

  // Empty matches: one per position, none straight after a match.
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& m : Regex("a*").find_all("ab")) spans.emplace_back(m.start(), m.end());
  EXPECT_EQ(spans, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 2}}));
  EXPECT_EQ(Regex("").count("\u00E9"), 2u);  // before and after the two-byte letter
}

TEST(RegexDialect, ReplaceAllExpandsGroupReferences) {
  struct Case {
    const char* pattern;
    std::string_view subject, replacement, expected;
  };
  const Case cases[] = {
      {R"((\d{2})-(\d{2}))", "at 10-30 and 11-45", "$1:$2", "at 10:30 and 11:45"},
      {R"((\d+))", "7", "${1}x", "7x"},
      {R"((\d+))", "7", "$1x", ""},  // the name is "1x", which no group has
      {R"((\d+))", "7", "$$1", "$1"},
      {R"((\d+))", "7", "$0$0", "77"},
      {R"((\d+))", "7", "$9", ""},          // no such group
      {R"((a)|b)", "ab", "[$1]", "[a][]"},  // a group that took no part gives nothing
      {R"(x)", "axb", "$", "a$b"},
      {R"(x)", "axb", "${", "a${b"},
      {R"(x)", "abc", "y", "abc"},
      {R"(\s+)", "a \u00A0 b", " ", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).replace_all(c.subject, c.replacement), c.expected) << c.pattern;
  }
}

TEST(RegexDialect, BadPatternIsReportedNotThrown) {
  std::string error;
  EXPECT_FALSE(Regex::try_compile("(a", &error));
  EXPECT_NE(error.find("offset"), std::string::npos) << error;
  EXPECT_TRUE(Regex::try_compile(R"([\s\w]\b)"));
}

TEST(RegexDialect, TranslationLeavesLiteralsAndClassesAlone) {
  using sealbook::regex::translate_pattern;
  EXPECT_EQ(translate_pattern(R"(a\.b[\]x]\d)"), R"(a\.b[\]x]\d)");
  EXPECT_EQ(translate_pattern(R"(\Q\s\E)"), R"(\Q\s\E)");
  EXPECT_EQ(translate_pattern(R"([\s])"), R"([\p{White_Space}])");
  EXPECT_EQ(translate_pattern(R"([]\s])"), R"([]\p{White_Space}])");
  EXPECT_EQ(translate_pattern(R"([[:alpha:]\s])"), R"([[:alpha:]\p{White_Space}])");
}

TEST(RegexDialect, LazyRegexBuildsOnce) {
  static const sealbook::regex::LazyRegex lazy(R"(\d+)");
  EXPECT_FALSE(lazy.is_built());
  EXPECT_EQ(lazy->count("1 2 3"), 3u);
  EXPECT_TRUE(lazy.is_built());
  EXPECT_EQ(&lazy.get(), &*lazy);
}
