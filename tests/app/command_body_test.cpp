// The argument object read from a request body as it comes: what nlohmann's own reader makes
// of the same body, in any chunking, and no value for a body that is not one JSON value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/command.h"

namespace sealbook {
namespace {

// The body handed over `chunk` bytes at a time.
std::optional<Json> read_in_chunks(const std::string& body, size_t chunk) {
  size_t at = 0;
  return read_command_body([&](char* out, size_t size) {
    const size_t n = std::min({size, chunk, body.size() - at});
    std::memcpy(out, body.data() + at, n);
    at += n;
    return n;
  });
}

// A text longer than the reader's buffer, with escapes across its edges.
std::string long_text() {
  std::string text;
  for (int n = 0; text.size() < 200'000; ++n)
    text += "row " + std::to_string(n) + " \"quoted\" \\ \u00e9\n";
  return text;
}

TEST(CommandBody, ReadsWhatTheWholeBodyReaderReads) {
  const std::vector<std::string> bodies = {
      R"({"id":7})",
      R"( {"backupJson":"{\"a\":[1,2]}","merge":false} )",
      R"({"ids":[1,-2,3.5,1e3,18446744073709551615],"nested":{"list":[[],{},[{"x":null}]]},"t":true})",
      R"({"b":1,"a":2,"b":3})",  // a key given twice keeps its last value, in its first place
      R"("just a text")",
      R"([1,"two",{"three":3}])",
      "{\"text\":\"\\u00e9\\ud83d\\ude00\\n\\t\\/\\b\\f\\r\\u0000 "
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
      "\xEF\xBB\xBF{\"after a byte order mark\":[0,-0,1.25e-3,-7,1E+2]}",
      "\t\r\n [ true , false , null , \"\" , { } , [ ] ] \n",
      Json{{"backupJson", long_text()}, {"merge", true}}.dump(),
  };
  for (const auto& body : bodies) {
    const Json expected = Json::parse(body);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{65536}, body.size()}) {
      SCOPED_TRACE(body.substr(0, 60) + " in chunks of " + std::to_string(chunk));
      auto read = read_in_chunks(body, chunk);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, expected);
      EXPECT_EQ(read->dump(), expected.dump());
    }
    auto whole = read_command_body(std::string_view(body));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->dump(), expected.dump());
  }
}

TEST(CommandBody, AnEmptyBodyIsTheEmptyObjectAndAnythingButOneValueIsRefused) {
  auto empty = read_command_body(std::string_view());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Json::object());

  const std::vector<std::string> refused = {
      " ",
      "{",
      R"({"a":1} x)",
      R"({"a":1}{})",
      "[1,]",
      R"({"a":})",
      "{\"a\":\"\xff\"}",
      "nul",
      R"({"a":"\q"})",
      "[01]",
      "[1.]",
      "[-]",
      "[1e400]",
      "[+1]",
      "[.5]",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      "[\"tab\tinside\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xc0\xaf\"]",
      "\xEF\xBB\xBF",
      "\xEF\xBB{}",
      "{1:2}",
      R"({"a" 1})",
      "[1 2]",
      "[true,]",
      "truex",
      "[nulL]",
      "[\"open",
      "{\"a\":1,}",
      std::string("[\0]", 3),
  };
  for (const auto& body : refused) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(Json::parse(body, nullptr, false).is_discarded());
    EXPECT_FALSE(read_in_chunks(body, 1).has_value());
    EXPECT_FALSE(read_command_body(std::string_view(body)).has_value());
  }
}

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Nesting `depth` containers deep: `{"page":` then arrays, the innermost holding `inner`.
std::string nested(size_t depth, const std::string& inner) {
  return "{\"page\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
}

TEST(CommandBody, NestingPastTheBoundIsRefusedAtOnce) {
  struct Case {
    std::string name;
    std::string body;
    bool read;
  };
  const Case cases[] = {
      {"at the bound", nested(kMaxCommandBodyDepth, "0"), true},
      {"at the bound, an empty array innermost", nested(kMaxCommandBodyDepth, "[]"), true},
      {"one level past it", nested(kMaxCommandBodyDepth + 1, "0"), false},
      {"objects past it", "[" + repeated("{\"a\":", kMaxCommandBodyDepth) + "0", false},
      {"20 MB of brackets", "{\"page\":" + std::string(20 << 20, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t given = 0;
    std::string why;
    auto read = read_command_body(
        [&](char* out, size_t size) {
          const size_t n = std::min(size, c.body.size() - given);
          std::memcpy(out, c.body.data() + given, n);
          given += n;
          return n;
        },
        &why);
    EXPECT_EQ(read.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(read->dump(), Json::parse(c.body).dump());
      EXPECT_EQ(given, c.body.size());
      continue;
    }
    EXPECT_EQ(why, "the command body nests deeper than 512 levels");
    // Refused where the bound is passed: nothing past the reader's first buffer was asked for.
    EXPECT_LE(given, size_t{65536});
    std::string whole_why;
    EXPECT_FALSE(read_command_body(std::string_view(c.body), &whole_why).has_value());
    EXPECT_EQ(whole_why, why);
  }
  std::string why;
  EXPECT_FALSE(read_command_body(std::string_view("[1,]"), &why).has_value());
  EXPECT_EQ(why, "the command body is not JSON");
}

}  // namespace
}  // namespace sealbook
