/*
 * Checks the text that encode_json and Answer produce. Floats are compared with fixed strings and
 * then read back with strtod, other JSON is compared with the library's own dump, and an answer
 * built from ready-made text must come out unchanged.
 */
#include "app/command.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <random>

using namespace sealbook;

TEST(AnswerEncoding, FloatsAreShortestAndAlwaysLookLikeFloats) {
  struct Case { double value; std::string_view text; };
  const Case cases[] = {
      {0.0, "0.0"},        {100.0, "100.0"},   {66.7, "66.7"},          {33.3, "33.3"},
      {-0.0, "-0.0"},      {0.1, "0.1"},       {1e20, "1e+20"},         {1.5e-7, "1.5e-07"},
      {4.1752050594835e78, "4.1752050594835e+78"},  // Grisu2 writes 17 digits here
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  // Comparing text rather than numbers tells -0.0 from 0.0, which are equal as doubles. JSON has
  // no spelling for infinity or NaN, so both are expected as null.
  for (const auto& c : cases) EXPECT_EQ(encode_json(Json(c.value)), c.text) << c.value;
}

TEST(AnswerEncoding, RandomFloatsReadBackExactly) {
  std::mt19937_64 bits(7);
  for (int i = 0; i < 100000; ++i) {
    // Raw 64-bit patterns reach every exponent, tiny and huge, and the fixed seed repeats the same
    // values on each run.
    uint64_t b = bits();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = encode_json(Json(d));
    // Without a point or exponent, a reader would take the number for an integer.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

TEST(AnswerEncoding, MatchesTheJsonLibraryElsewhere) {
  // Everything but floats is written exactly as nlohmann's compact dump writes it.
  const char* docs[] = {
      R"({"b":[1,-2,18446744073709551615,-9223372036854775808],"a":{"x":null,"y":true,"z":false}})",
      R"(["", "\"\\\/\b\f\n\r\t\u0001\u001f\u007f", "ünï €", "\ud83d\ude00"])",
      R"([[], {}, [[]], {"":""}])",
  };
  for (const char* doc : docs) {
    Json v = Json::parse(doc);
    EXPECT_EQ(encode_json(v), v.dump()) << doc;
  }
}

TEST(AnswerEncoding, PreEncodedAnswersPassThrough) {
  Answer a = Answer::encoded(R"({"id":7,"x":"y"})");
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.encode(), R"({"id":7,"x":"y"})");
  EXPECT_EQ(a.json()["id"], 7);
  EXPECT_EQ(Answer::error("Query \"x\"").encode(), R"("Query \"x\"")");
}
