#include "database/record_json.h"

#include <gtest/gtest.h>

#include "fixtures/records.h"

using namespace sealbook;

namespace {

const char* const kDefaultRecordJson =
    "{\"id\":null,\"created_at\":null,\"sync_id\":null,\"updated_at\":null,\"deleted_at\":null,"
    "\"is_sync"
    "ed\":null,\"id_number\":\"\",\"last_name\":\"\",\"first_name\":\"\",\"company\":\"\","
    "\"location\":\"\",\"test_"
    "date\":\"\",\"test_time\":\"\",\"due_date\":\"\",\"note\":\"\",\"fit_test_operator\":\"\","
    "\"glasses\":\"\",\"hea"
    "d_wear\":\"\",\"filter\":\"\",\"mask\":\"\",\"portacount_sn\":\"\",\"n95_companion\":\"\","
    "\"respirator\":\"\",\""
    "manufacturer\":\"\",\"model\":\"\",\"mask_style\":\"\",\"mask_size\":\"\",\"protocol\":\"\","
    "\"pass_level\":\"\""
    ",\"approval\":\"\",\"efficiency_99_percent\":\"\",\"normal_breathing_1_duration\":\"\","
    "\"normal_breat"
    "hing_1_fit_factor\":\"\",\"normal_breathing_1_pass\":\"\",\"deep_breathing_duration\":\"\","
    "\"deep_br"
    "eathing_fit_factor\":\"\",\"deep_breathing_pass\":\"\",\"head_side_to_side_duration\":\"\","
    "\"head_si"
    "de_to_side_fit_factor\":\"\",\"head_side_to_side_pass\":\"\",\"head_up_and_down_duration\":"
    "\"\",\"he"
    "ad_up_and_down_fit_factor\":\"\",\"head_up_and_down_pass\":\"\",\"talk_out_loud_duration\":"
    "\"\",\"ta"
    "lk_out_loud_fit_factor\":\"\",\"talk_out_loud_pass\":\"\",\"bending_over_duration\":\"\","
    "\"bending_o"
    "ver_fit_factor\":\"\",\"bending_over_pass\":\"\",\"normal_breathing_2_duration\":\"\","
    "\"normal_breat"
    "hing_2_fit_factor\":\"\",\"normal_breathing_2_pass\":\"\",\"overall_fit_factor\":\"\","
    "\"overall_pass"
    "\":\"\"}";

}  // namespace

TEST(RecordJsonWriter, DefaultRecordIsTheGoldenText) {
  EXPECT_EQ(fit_test_record_to_json(FitTestRecord{}), kDefaultRecordJson);
}

TEST(RecordJsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"x/y\x7f", "\"x/y\x7f\""},
      {"M\xC3\xBCller \xE2\x82\xAC", "\"M\xC3\xBCller \xE2\x82\xAC\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RecordJsonWriter, NumbersAndOptionals) {
  FitTestRecord r = fixtures::sample_record(0);
  r.id = -1;
  r.is_synced = 0;
  r.sync_id = "";
  r.note = "line1\nline2";
  std::string text = fit_test_record_to_json(r);
  EXPECT_EQ(text.rfind("{\"id\":-1,\"created_at\":null,\"sync_id\":\"\",", 0), 0u) << text;
  EXPECT_NE(text.find("\"is_synced\":0,"), std::string::npos);
  EXPECT_NE(text.find("\"note\":\"line1\\nline2\""), std::string::npos);
  r.id = INT64_MIN;
  EXPECT_NE(fit_test_record_to_json(r).find("\"id\":-9223372036854775808,"), std::string::npos);
}

TEST(RecordJsonWriter, ListForm) {
  EXPECT_EQ(fit_test_records_to_json({}), "[]");
  EXPECT_EQ(fit_test_records_to_json({FitTestRecord{}, FitTestRecord{}}),
            std::string("[") + kDefaultRecordJson + "," + kDefaultRecordJson + "]");
}

TEST(RecordJsonWriter, JsonValueMatchesText) {
  FitTestRecord r = fixtures::sample_record(3);
  r.id = 9;
  r.created_at = "2024-01-01 00:00:00";
  r.is_synced = 1;
  EXPECT_EQ(fit_test_record_to_json_value(r).dump(), fit_test_record_to_json(r));
}

TEST(RecordJsonReader, RoundTripKeepsEveryField) {
  FitTestRecord r = fixtures::sample_record(17);
  r.id = 123456789012345;
  r.created_at = "2024-05-06 07:08:09";
  r.sync_id = "6f1c";
  r.updated_at = "2024-05-06T07:08:09Z";
  r.deleted_at = std::nullopt;
  r.is_synced = 2;
  r.note = "quote \" backslash \\ tab \t nl \n ctl \x01 euro \xE2\x82\xAC / end";
  auto back = parse_fit_test_record(fit_test_record_to_json(r));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, r);
}

TEST(RecordJsonReader, AcceptedInputs) {
  struct Case {
    std::string text;
    std::function<bool(const FitTestRecord&)> check;
  };
  const Case cases[] = {
      {"{}", [](const auto& r) { return r == FitTestRecord{}; }},
      {"[]", [](const auto& r) { return r == FitTestRecord{}; }},
      {" \t\r\n{ } \n", [](const auto& r) { return r == FitTestRecord{}; }},
      {R"({"ID":5,"Id":6})", [](const auto& r) { return !r.id; }},
      {R"({"id":-1})", [](const auto& r) { return r.id == -1; }},
      {R"({"id":9223372036854775807})", [](const auto& r) { return r.id == INT64_MAX; }},
      {R"({"is_synced":2})", [](const auto& r) { return r.is_synced == 2; }},
      {R"({"is_synced":-2147483648})", [](const auto& r) { return r.is_synced == INT32_MIN; }},
      {R"({"id":null,"sync_id":null,"deleted_at":"x"})",
       [](const auto& r) { return !r.id && !r.sync_id && r.deleted_at == "x"; }},
      {R"({"pass_level":"100"})", [](const auto& r) { return r.pass_level == "100"; }},
      {R"({"unknown":{"a":[1,2,{"b":null}],"c":true},"last_name":"Smith"})",
       [](const auto& r) { return r.last_name == "Smith"; }},
      {R"({"note":"\u00e9\ud83d\ude00\/"})",
       [](const auto& r) { return r.note == "\xC3\xA9\xF0\x9F\x98\x80/"; }},
      {R"([7,"c","s","u","d",1,"idn"])",
       [](const auto& r) {
         return r.id == 7 && r.created_at == "c" && r.sync_id == "s" && r.updated_at == "u" &&
                r.deleted_at == "d" && r.is_synced == 1 && r.id_number == "idn" &&
                r.last_name.empty();
       }},
      {R"([null,null,null,null,null,null])", [](const auto& r) { return r == FitTestRecord{}; }},
  };
  for (const auto& c : cases) {
    auto r = parse_fit_test_record(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_TRUE(c.check(*r)) << c.text;
  }
}

TEST(RecordJsonReader, FullArrayFormIsAccepted) {
  std::string text = "[1,null,null,null,null,0";
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) text += ",\"v" + std::to_string(i) + "\"";
  auto r = parse_fit_test_record(text + "]");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->overall_pass, "v47");
  auto too_long = parse_fit_test_record(text + ",\"extra\"]");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "trailing characters");
}

TEST(RecordJsonReader, RefusedInputs) {
  struct Case {
    std::string text;
    std::string message;  // the reader's message, without the position
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected struct FitTestRecord"},
      {"\"x\"", "invalid type: string \"x\", expected struct FitTestRecord"},
      {"12", "invalid type: integer `12`, expected struct FitTestRecord"},
      {"true", "invalid type: boolean `true`, expected struct FitTestRecord"},
      {"", "EOF while parsing a value"},
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {R"({"id":null,"id":null})", "duplicate field `id`"},
      {R"({"note":"","note":"x"})", "duplicate field `note`"},
      {R"({"is_synced":true})", "invalid type: boolean `true`, expected i32"},
      {R"({"is_synced":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"is_synced":"1"})", "invalid type: string \"1\", expected i32"},
      {R"({"is_synced":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":1e3})", "invalid type: floating point `1e3`, expected i64"},
      {R"({"id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":[]})", "invalid type: sequence, expected i64"},
      {R"({"created_at":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sync_id":{}})", "invalid type: map, expected a string"},
      {R"({"last_name":null})", "invalid type: null, expected a string"},
      {R"({"pass_level":100})", "invalid type: integer `100`, expected a string"},
      {R"({"x":[1,}"})", "expected value"},
      {R"({"last_name":"a"} x)", "trailing characters"},
      {R"({"last_name":"a",})", "trailing comma"},
      {R"({"last_name" "a"})", "expected `:`"},
      {R"({last_name:"a"})", "key must be a string"},
      {R"({"last_name":"a")", "EOF while parsing an object"},
      {R"({"last_name":"a)", "EOF while parsing a string"},
      {"{\"note\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"({"note":"\x"})", "invalid escape"},
      {"{\"note\":\"\xC3\"}", "invalid unicode code point"},
      {R"({"id":01})", "expected `,` or `}`"},
      {R"([1,null)", "EOF while parsing a list"},
      {std::string(200, '['), "invalid type: sequence, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = parse_fit_test_record(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(RecordJsonReader, NestingLimitInSkippedValues) {
  std::string deep = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  auto r = parse_fit_test_record(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(RecordJsonReader, ErrorCarriesLineAndColumn) {
  auto r = parse_fit_test_record("{\n  \"id\": 1,\n  \"id\": 2\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().text().rfind("duplicate field `id` at line 3 column ", 0), 0u)
      << r.error().text();
  auto n = parse_fit_test_record("null");
  EXPECT_EQ(n.error().text(),
            "invalid type: null, expected struct FitTestRecord at line 1 column 4");
}

TEST(RecordJsonReader, Lists) {
  auto empty = parse_fit_test_record_list(" [ ] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto two = parse_fit_test_record_list(R"([{"last_name":"A"},[null,"x"]])");
  ASSERT_TRUE(two.ok()) << two.error().text();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].last_name, "A");
  EXPECT_EQ((*two)[1].created_at, "x");

  auto bad = parse_fit_test_record_list(R"([{"last_name":"A"},{"id":"x"}])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid type: string \"x\", expected i64");

  EXPECT_FALSE(parse_fit_test_record_list("{}").ok());
  EXPECT_FALSE(parse_fit_test_record_list("[] []").ok());
}

TEST(RecordJsonReader, FieldIndexIsExact) {
  EXPECT_EQ(fit_test_record_field_index("id"), 0u);
  EXPECT_EQ(fit_test_record_field_index("overall_pass"), 53u);
  EXPECT_EQ(fit_test_record_field_index("ID"), std::nullopt);
  EXPECT_EQ(fit_test_record_field_index("id "), std::nullopt);
  EXPECT_EQ(fit_test_record_field_index(""), std::nullopt);
}

// The exercise table every reader and writer of the exercises shares: each entry's names and
// its own three fields, in report order.
TEST(RecordExercises, NameTheirOwnFieldsInReportOrder) {
  struct Case { std::string_view stem, label, report_label; };
  const Case cases[] = {
      {"normal_breathing_1", "Normal Breathing 1", "NORMAL BREATHING"},
      {"deep_breathing", "Deep Breathing", "DEEP BREATHING"},
      {"head_side_to_side", "Head Side to Side", "HEAD SIDE TO SIDE"},
      {"head_up_and_down", "Head Up and Down", "HEAD UP AND DOWN"},
      {"talk_out_loud", "Talk Out Loud", "TALK OUT LOUD"},
      {"bending_over", "Bending Over", "BENDING OVER"},
      {"normal_breathing_2", "Normal Breathing 2", "NORMAL BREATHING"},
  };
  ASSERT_EQ(std::size(cases), kRecordExercises.size());
  for (size_t i = 0; i < kRecordExercises.size(); ++i) {
    const ExerciseFields& exercise = kRecordExercises[i];
    const std::string stem(cases[i].stem);
    EXPECT_EQ(exercise.label, cases[i].label);
    EXPECT_EQ(exercise.report_label, cases[i].report_label);
    EXPECT_EQ(data_field_name(exercise.duration), stem + "_duration");
    EXPECT_EQ(data_field_name(exercise.fit_factor), stem + "_fit_factor");
    EXPECT_EQ(data_field_name(exercise.pass), stem + "_pass");
  }
  EXPECT_EQ(data_field_name(&FitTestRecord::id_number), "id_number");
  EXPECT_EQ(data_field_name(&FitTestRecord::overall_pass), "overall_pass");
}
