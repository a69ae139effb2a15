/*
 * Runs the text helpers over small tables of inputs and compares each result with the exact bytes
 * expected. The tables put ordinary text next to edge cases: empty input, invalid UTF-8 and
 * characters beyond ASCII. Trimming and line splitting are compared as std::string_view, case
 * mapping and lossy decoding as converted text. The tests share no state.
 */
#include "util/text.h"

#include <gtest/gtest.h>

using namespace sealbook;

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  struct Case { std::string_view in, out; };
  // Literals are split after an escape because \x takes as many hex digits as follow: in "\xA0a"
  // the letter would become part of the number.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \n", "x"},
      {"\xC2\xA0" "a" "\xE3\x80\x80", "a"},          // no-break space, ideographic space
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},      // zero-width space is not White_Space
      {"", ""},
      {" \xFF ", "\xFF"},                            // invalid byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Text, ByteTrimsRemoveOnlyTheirSetAtTheirEnd) {
  struct Case { std::string_view in, set, start, end; };
  // Both trims run on the same input. In the first row the end trim removes nothing, since the
  // last byte is \n and the set holds only space and tab.
  const Case cases[] = {
      {" \t a b \t\r\n", " \t", "a b \t\r\n", " \t a b \t\r\n"},
      {" \t a b \t\r\n", " \t\r\n", "a b \t\r\n", " \t a b"},
      {"\r\nx", " \t", "\r\nx", "\r\nx"},
      // A no-break space is White_Space but not in the set.
      {"\xC2\xA0" "a" "\xC2\xA0", " \t", "\xC2\xA0" "a" "\xC2\xA0", "\xC2\xA0" "a" "\xC2\xA0"},
      {" \t ", " \t", "", ""},
      {"", " \t", "", ""},
      {"abc", "", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_start_bytes(c.in, c.set), c.start) << c.in;
    EXPECT_EQ(text::trim_end_bytes(c.in, c.set), c.end) << c.in;
  }
}

// A newline ends a line instead of separating two, so "a\n" is one line and "\n" is one empty
// line. A carriage return is dropped only before a newline.
TEST(Text, SplitLinesFollowsTheLineRules) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text::split_lines(""), V{});
  EXPECT_EQ(text::split_lines("a\n"), V{"a"});
  EXPECT_EQ(text::split_lines("a\r\nb"), (V{"a", "b"}));
  EXPECT_EQ(text::split_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(text::split_lines("a\rb"), V{"a\rb"});
  EXPECT_EQ(text::split_lines("\n"), V{""});
}

TEST(Text, UpperCaseUsesTheFullMapping) {
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::to_upper("ſ"), "S");
  EXPECT_EQ(text::to_upper("fit test"), "FIT TEST");
  EXPECT_EQ(text::to_upper("é"), "É");
}

// The last sigma of a word maps to its final form, and an invalid byte becomes U+FFFD, where trim
// keeps it.
TEST(Text, LowerCaseUsesTheRootMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"YES", "yes"}, {"ÉTÉ", "été"}, {"ΣΑΣ", "σας"}, {"N\xFF", "n\xEF\xBF\xBD"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(text::to_lower(in), want) << in;
}

TEST(Text, AsciiCaseFoldedEquality) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {{"ID_Number", "id_number", true},
                        {"é", "É", false},
                        {"abc", "abcd", false},
                        {"a-b", "a_b", false},
                        {"", "", true}};
  for (const auto& c : cases) EXPECT_EQ(text::equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a;
}

// U+FFFD is itself valid UTF-8, while a lone lead byte such as 0xC3 is not.
TEST(Text, LossyDecodingReplacesInvalidBytes) {
  EXPECT_EQ(text::to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(text::is_valid_utf8("ü\xEF\xBF\xBD"));
  EXPECT_FALSE(text::is_valid_utf8("\xC3"));
}
