/*
 * Exercises the typed readers of CommandArgs and the encoding of Answer. A JSON text is parsed
 * into a Payload, wrapped with a command name, and read by key; the result is either the value or
 * an error whose exact text is compared. The readers for optional values add a third outcome,
 * nothing, for null or a missing key. The last test checks how answers and errors are turned into
 * JSON text.
 */
#include "app/command.h"

#include <gtest/gtest.h>

#include <functional>

using namespace sealbook;

TEST(CommandArgs, ReadsAndRefusesIntegersStrictly) {
  struct Case { std::string json; std::string expect; };  // expect: value or error text
  // The wording separates two failures: an integer outside the range is an invalid value, while
  // another JSON type is an invalid type. 1e3 falls under the second although it is whole, since
  // the parser makes it a float, shown as 1000.0.
  const Case cases[] = {
      {R"({"n":0})", "0"},
      {R"({"n":4294967295})", "4294967295"},
      {R"({"n":-1})", "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"n":2.5})", "invalid args `n` for command `cmd`: invalid type: floating point `2.5`, expected u32"},
      {R"({"n":1e3})", "invalid args `n` for command `cmd`: invalid type: floating point `1000.0`, expected u32"},
      {R"({"n":4294967296})", "invalid args `n` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"n":"3"})", "invalid args `n` for command `cmd`: invalid type: string \"3\", expected u32"},
      {R"({})", "invalid args `n` for command `cmd`: command cmd missing required key n"},
  };
  for (const auto& c : cases) {
    Payload p = Json::parse(c.json);
    CommandArgs args("cmd", p);
    auto n = args.u32("n");
    // On success the number is turned into text, so one expect column serves both values and
    // errors.
    EXPECT_EQ(n ? std::to_string(*n) : n.error().text, c.expect) << c.json;
  }
}

// Each integer reader takes exactly its type's range; the optional ones pass null and a missing
// key as nothing and anything else to their required reader.
TEST(CommandArgs, EachIntegerKindHasItsRangeAndOptionalsForwardTheRest) {
  using Read = std::function<std::string(const CommandArgs&)>;
  auto shown = [](const auto& r) { return r ? std::to_string(*r) : r.error().text; };
  // Two layers are unwrapped: the outer one says whether reading failed, the inner one whether a
  // value was given.
  auto shown_opt = [](const auto& r) {
    if (!r) return r.error().text;
    return (*r).has_value() ? std::to_string(*(*r)) : std::string("none");
  };
  const Read i32 = [&](const CommandArgs& a) { return shown(a.i32("n")); };
  const Read i64 = [&](const CommandArgs& a) { return shown(a.i64("n")); };
  const Read opt_i32 = [&](const CommandArgs& a) { return shown_opt(a.opt_i32("n")); };
  const Read opt_text = [](const CommandArgs& a) {
    auto r = a.opt_text("n");
    return !r ? r.error().text : r->value_or("none");
  };
  const std::string bad = "invalid args `n` for command `cmd`: ";
  struct Case {
    // Rows point at the reader objects above instead of copying them; those live until the test
    // ends.
    const Read* read;
    std::string json;
    std::string expect;
  };
  // The limits are tried on both sides, such as 2147483647 and 2147483648 for i32.
  // 9223372036854775808 still parses as an unsigned 64-bit number, so i64 has to refuse it rather
  // than let it wrap to a negative one.
  const Case cases[] = {
      {&i32, R"({"n":-2147483648})", "-2147483648"},
      {&i32, R"({"n":2147483647})", "2147483647"},
      {&i32, R"({"n":2147483648})", bad + "invalid value: integer `2147483648`, expected i32"},
      {&i32, R"({"n":-2147483649})", bad + "invalid value: integer `-2147483649`, expected i32"},
      {&i64, R"({"n":-9223372036854775808})", "-9223372036854775808"},
      {&i64, R"({"n":9223372036854775807})", "9223372036854775807"},
      {&i64, R"({"n":9223372036854775808})",
       bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {&opt_i32, R"({})", "none"},
      {&opt_i32, R"({"n":null})", "none"},
      {&opt_i32, R"({"n":7})", "7"},
      {&opt_i32, R"({"n":"7"})", bad + "invalid type: string \"7\", expected i32"},
      {&opt_text, R"({"n":null})", "none"},
      {&opt_text, R"({"n":"x"})", "x"},
      {&opt_text, R"({"n":1})", bad + "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Payload p = Json::parse(c.json);
    CommandArgs args("cmd", p);
    EXPECT_EQ((*c.read)(args), c.expect) << c.json;
  }
}

TEST(CommandArgs, BytesPayloadAndOptionals) {
  // A bytes payload has no keys to look up, so even a plain text read fails, with an error naming
  // both command and key.
  Payload bytes = RawBytes{"abc"};
  CommandArgs raw("process_pdf", bytes);
  EXPECT_EQ(raw.text("path").error().text,
            "invalid args `path` for command `process_pdf`: command process_pdf expected a value for "
            "key path but the IPC call used a bytes payload");

  Payload p = Json::parse(R"({"a":null,"c":[]})");
  CommandArgs args("cmd", p);
  // Null and a missing key both mean no list, whereas [] is a list that is present but empty.
  // Callers can tell the two apart.
  EXPECT_FALSE(args.opt_i64_list("a")->has_value());
  EXPECT_FALSE(args.opt_i64_list("b")->has_value());
  ASSERT_TRUE(args.opt_i64_list("c")->has_value());
  EXPECT_TRUE((*args.opt_i64_list("c"))->empty());
}

TEST(Answer, EncodesCompactJsonOrOneString) {
  Json v;
  v["rate"] = 0.0;
  v["x"] = 66.7;
  v["name"] = "a\"b";
  // Fields keep the order in which they were added; sorted keys would put name first.
  EXPECT_EQ(Answer::value(v).encode(), R"({"rate":0.0,"x":66.7,"name":"a\"b"})");
  EXPECT_EQ(Answer::null().encode(), "null");
  EXPECT_EQ(Answer::error("Record not found: Record 7 not found").encode(),
            "\"Record not found: Record 7 not found\"");
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, so the
  // answer remains valid JSON text.
  EXPECT_EQ(Answer::error(std::string("bad \xFF")).encode(), "\"bad \xEF\xBF\xBD\"");
}
