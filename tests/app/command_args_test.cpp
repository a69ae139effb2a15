#include "app/command.h"

#include <gtest/gtest.h>

using namespace sealbook;

TEST(CommandArgs, ReadsAndRefusesIntegersStrictly) {
  struct Case { std::string json; std::string expect; };  // expect: value or error text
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
    EXPECT_EQ(n ? std::to_string(*n) : n.error().text, c.expect) << c.json;
  }
}

TEST(CommandArgs, BytesPayloadAndOptionals) {
  Payload bytes = RawBytes{"abc"};
  CommandArgs raw("process_pdf", bytes);
  EXPECT_EQ(raw.text("path").error().text,
            "invalid args `path` for command `process_pdf`: command process_pdf expected a value for "
            "key path but the IPC call used a bytes payload");

  Payload p = Json::parse(R"({"a":null,"c":[]})");
  CommandArgs args("cmd", p);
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
  EXPECT_EQ(Answer::value(v).encode(), R"({"rate":0.0,"x":66.7,"name":"a\"b"})");
  EXPECT_EQ(Answer::null().encode(), "null");
  EXPECT_EQ(Answer::error("Record not found: Record 7 not found").encode(),
            "\"Record not found: Record 7 not found\"");
  EXPECT_EQ(Answer::error(std::string("bad \xFF")).encode(), "\"bad \xEF\xBF\xBD\"");
}
