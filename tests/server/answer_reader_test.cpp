/*
 * Checks how response bodies become typed answers and how users and records are written back as
 * JSON. Reading is strict and yields an empty optional for a body that breaks the rules, so
 * callers can tell an unreadable answer from one with empty values. The tests call the functions
 * directly on literal text and share no state.
 */
#include <gtest/gtest.h>

#include "database/record_json.h"
#include "server/api_types.h"
#include "server/record_payload.h"

namespace sealbook::server {
namespace {

struct Case {
  std::string_view body;
  std::optional<ServerUser> user;  // nullopt: unreadable
};

// Key order and unknown keys do not matter, not even a repeated key inside an unknown value, but a
// repeated known key is refused. An id must be written as an integer: 42.0 and 4.2e1 equal 42 and
// still fail. It must also fit 64 signed bits, so 9223372036854775807 is read and the next number
// up is not. The array form needs exactly three values.
TEST(AnswerReader, ServerUserFollowsTheStrictRules) {
  const ServerUser ann{42, "a@b.c", false};
  const Case cases[] = {
      {R"({"id":42,"email":"a@b.c","email_verified":false})", ann},
      {R"( {"email_verified":false,"email":"a@b.c","id":42} )", ann},  // any order, outer space
      {R"({"id":42,"email":"a@b.c","email_verified":false,"role":"x","id2":{"a":1,"a":2}})", ann},
      {R"([42,"a@b.c",false])", ann},  // values in declaration order
      {R"({"id":-9223372036854775808,"email":"","email_verified":true})",
       ServerUser{INT64_MIN, "", true}},
      {R"({"id":9223372036854775807,"email":"x","email_verified":true})",
       ServerUser{INT64_MAX, "x", true}},
      {R"({"id":9223372036854775808,"email":"x","email_verified":true})", std::nullopt},
      {R"({"id":7.5,"email":"a@b.c","email_verified":false})", std::nullopt},
      {R"({"id":42.0,"email":"a@b.c","email_verified":false})", std::nullopt},
      {R"({"id":4.2e1,"email":"a@b.c","email_verified":false})", std::nullopt},
      {R"({"id":"42","email":"a@b.c","email_verified":false})", std::nullopt},
      {R"({"id":42,"email":"a@b.c"})", std::nullopt},                                 // missing key
      {R"({"id":42,"email":null,"email_verified":false})", std::nullopt},             // null value
      {R"({"id":42,"id":43,"email":"a@b.c","email_verified":false})", std::nullopt},  // twice
      {R"({"id":42,"email":"a@b.c","email_verified":false} x)", std::nullopt},  // trailing text
      {R"({"id":42,"email":"a@b.c","email_verified":false}{})", std::nullopt},
      {R"([42,"a@b.c"])", std::nullopt},  // short array
      {R"([42,"a@b.c",false,1])", std::nullopt},
      {R"({"id":42,"email":"a@b.c","email_verified":0})", std::nullopt},
      {"", std::nullopt},
      {"<html>oops</html>", std::nullopt},
      {"null", std::nullopt},
      {"{\"id\":42,\"email\":\"\xff\",\"email_verified\":false}", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_answer<ServerUser>(c.body), c.user) << c.body;
  }
}

// The same rules reach into nested objects: a null user or a second `id` inside it spoils the
// whole answer. For errors, an empty text is a value and differs from a missing `error` key;
// commands use their fallback text only for the latter.
TEST(AnswerReader, NestedAnswersAndErrorResponse) {
  auto login = read_answer<LoginResponse>(
      R"({"user":{"id":1,"email":"e","email_verified":true},"access_token":"a","refresh_token":"r"})");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->access_token, "a");
  EXPECT_EQ(login->user.id, 1);
  EXPECT_FALSE(
      read_answer<LoginResponse>(R"({"access_token":"a","refresh_token":"r","user":null})"));
  EXPECT_FALSE(read_answer<MeResponse>(R"({"user":null})"));
  EXPECT_FALSE(
      read_answer<MeResponse>(R"({"user":{"id":1,"email":"e","email_verified":true,"id":2}})"));

  EXPECT_EQ(read_answer<ErrorResponse>(R"({"error":""})")->error, "");
  EXPECT_EQ(read_answer<ErrorResponse>(R"({"error":"Nope","code":17})")->error, "Nope");
  EXPECT_FALSE(read_answer<ErrorResponse>(R"({"message":"Nope"})"));
  EXPECT_FALSE(read_answer<ErrorResponse>(R"({"error":3})"));
}

TEST(AnswerReader, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_answer_json(deep));
  // Balanced brackets show that depth alone causes the refusal, as the first input would also fail
  // for lacking its closing brackets. The limit lies somewhere from 100 levels, accepted, to 129,
  // refused.
  std::string balanced = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(parse_answer_json(balanced));
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_answer_json(ok));
}

TEST(AnswerReader, ServerUserIsWrittenWithExactlyThreeKeys) {
  EXPECT_EQ(server_user_json({-5, "é\"x", true}).dump(),
            R"({"id":-5,"email":"é\"x","email_verified":true})");
}

TEST(RecordPayload, RecordTextIsTheStoreFormAndItsHashIsLowerHex) {
  FitTestRecord record;
  record.id = 3;
  record.last_name = "Ünal \"x\"";
  auto text = record_to_json(record);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, fit_test_record_to_json(record));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // also shows that an unset `created_at` is written as null, not left out.
  EXPECT_EQ(text->rfind(R"({"id":3,"created_at":null,)", 0), 0u);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The byte 0xFF cannot occur in UTF-8. The record is refused with the field's name, where the
  // valid Ü above passed.
  record.company = "\xff";
  EXPECT_EQ(record_to_json(record).error(),
            "Failed to serialize record: invalid UTF-8 in `company`");
}

}  // namespace
}  // namespace sealbook::server
