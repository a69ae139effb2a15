/*
 * Checks how the text of a fit test report becomes a FitTestRecord: whole reports first, then
 * single rules for rows, dates, yes/no marks and trimming. Nearly every test takes the canonical
 * or minimal report text, swaps or appends a few lines, sends it through parse_ok and compares
 * record fields with literals or with the record of the unchanged report. The tests of
 * normalize_yes_no, rewrite_date, normalize_date and capture_first_group call those helpers
 * directly, without a report. Edits to the shared report texts must keep the lines that the tests
 * search for, since the replacements depend on finding them word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/record_json.h"
#include "extractor/parser/parser.h"
#include "extractor/report_texts.h"

using namespace sealbook;

namespace {

// Parses a text that the calling test expects to be accepted. A refusal is recorded as a non-fatal
// failure with the parser's message, and an empty record is returned, so the caller's field checks
// still run and may fail as well. The message is fetched only when there is an error to ask.
FitTestRecord parse_ok(const std::string& text) {
  auto r = parse_report_text(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : FitTestRecord{};
}

// The canonical report's record, data fields in record order.
const std::vector<std::pair<std::string_view, std::string>> kGolden = {
    {"id_number", "40217"},
    {"last_name", "Okafor"},
    {"first_name", "Grace"},
    {"company", "Northwind Fabrication"},
    {"location", "Plant 2"},
    {"test_date", "2024-03-14"},
    {"test_time", "09:42"},
    {"due_date", "2025-03-14"},
    {"note", "Annual retest"},
    {"fit_test_operator", "Sam Whitaker"},
    {"glasses", "NO"},
    {"head_wear", "NONE"},
    {"filter", "P100"},
    {"mask", "STYLE"},
    {"portacount_sn", "80301234"},
    {"n95_companion", "N"},
    {"respirator", "Moldex 7000 Series Half Facepiece"},
    {"manufacturer", "Moldex"},
    {"model", "7002"},
    {"mask_style", "Half Face"},
    {"mask_size", "Medium"},
    {"protocol", "OSHA Standard"},
    {"pass_level", "100"},
    {"approval", "TC-84A-0008"},
    {"efficiency_99_percent", "N"},
    {"normal_breathing_1_duration", "60"},
    {"normal_breathing_1_fit_factor", "200"},
    {"normal_breathing_1_pass", "Y"},
    {"deep_breathing_duration", "60"},
    {"deep_breathing_fit_factor", "185"},
    {"deep_breathing_pass", "Y"},
    {"head_side_to_side_duration", "60"},
    {"head_side_to_side_fit_factor", "170"},
    {"head_side_to_side_pass", "Y"},
    {"head_up_and_down_duration", "60"},
    {"head_up_and_down_fit_factor", "162"},
    {"head_up_and_down_pass", "Y"},
    {"talk_out_loud_duration", "60"},
    {"talk_out_loud_fit_factor", "155"},
    {"talk_out_loud_pass", "Y"},
    {"bending_over_duration", "60"},
    {"bending_over_fit_factor", "148"},
    {"bending_over_pass", "N"},
    {"normal_breathing_2_duration", "60"},
    {"normal_breathing_2_fit_factor", "199"},
    {"normal_breathing_2_pass", "Y"},
    {"overall_fit_factor", "172"},
    {"overall_pass", "Y"},
};

}  // namespace

// Walks the golden list and the record's own name and member tables by the same index, so a field
// that is added, dropped or moved in one of them alone shows up here. With the same number of
// fields but two swapped, the name check fails at both positions.
TEST(RecordParse, CanonicalReportGivesTheGoldenRecord) {
  FitTestRecord r = parse_ok(test::kCanonicalReport);
  // Must stop the test on a mismatch, because the loop below indexes kGolden up to
  // kRecordDataFieldCount and a shorter list would be read past its end.
  ASSERT_EQ(kGolden.size(), kRecordDataFieldCount);
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    EXPECT_EQ(kRecordDataFieldNames[i], kGolden[i].first);
    EXPECT_EQ(r.*kRecordDataFields[i], kGolden[i].second) << kGolden[i].first;
  }
  // The parse leaves the bookkeeping fields unset; only the data fields come from the report text.
  EXPECT_FALSE(r.id);
  EXPECT_FALSE(r.created_at);
  EXPECT_FALSE(r.sync_id);
  EXPECT_FALSE(r.updated_at);
  EXPECT_FALSE(r.deleted_at);
  EXPECT_FALSE(r.is_synced);
}

// Compares the JSON as one string, so key order, the absence of blanks and the unset bookkeeping
// fields written as null are all fixed, not just the values.
TEST(RecordParse, CanonicalReportGivesTheGoldenRecordJson) {
  const std::string golden =
      R"({"id":null,"created_at":null,"sync_id":null,"updated_at":null,"deleted_at":null,"is_synced":null,)"
      R"("id_number":"40217","last_name":"Okafor","first_name":"Grace","company":"Northwind Fabrication",)"
      R"("location":"Plant 2","test_date":"2024-03-14","test_time":"09:42","due_date":"2025-03-14",)"
      R"("note":"Annual retest","fit_test_operator":"Sam Whitaker","glasses":"NO","head_wear":"NONE",)"
      R"("filter":"P100","mask":"STYLE","portacount_sn":"80301234","n95_companion":"N",)"
      R"("respirator":"Moldex 7000 Series Half Facepiece","manufacturer":"Moldex","model":"7002",)"
      R"("mask_style":"Half Face","mask_size":"Medium","protocol":"OSHA Standard","pass_level":"100",)"
      R"("approval":"TC-84A-0008","efficiency_99_percent":"N",)"
      R"("normal_breathing_1_duration":"60","normal_breathing_1_fit_factor":"200","normal_breathing_1_pass":"Y",)"
      R"("deep_breathing_duration":"60","deep_breathing_fit_factor":"185","deep_breathing_pass":"Y",)"
      R"("head_side_to_side_duration":"60","head_side_to_side_fit_factor":"170","head_side_to_side_pass":"Y",)"
      R"("head_up_and_down_duration":"60","head_up_and_down_fit_factor":"162","head_up_and_down_pass":"Y",)"
      R"("talk_out_loud_duration":"60","talk_out_loud_fit_factor":"155","talk_out_loud_pass":"Y",)"
      R"("bending_over_duration":"60","bending_over_fit_factor":"148","bending_over_pass":"N",)"
      R"("normal_breathing_2_duration":"60","normal_breathing_2_fit_factor":"199","normal_breathing_2_pass":"Y",)"
      R"("overall_fit_factor":"172","overall_pass":"Y"})";
  EXPECT_EQ(fit_test_record_to_json(parse_ok(test::kCanonicalReport)), golden);
}

// Compares the parser's error with the one require_valid_report gives for the same text, so the
// payload wording can change without touching this test, as long as the parser passes it on as it
// is.
TEST(RecordParse, RefusedTextReturnsTheValidationErrorUnchanged) {
  auto r = parse_report_text("FIT TEST REPORT");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::PdfValidation);
  EXPECT_EQ(r.error().payload_text(),
            require_valid_report("FIT TEST REPORT").error().payload_text());
}

// A label that is absent is no error: its field is an empty string and the parse still succeeds.
// The overall line also shows that one part can read without the other, with 145 kept while the
// pass mark stays empty.
TEST(RecordParse, MissingOptionalLabelsGiveEmptyFields) {
  FitTestRecord r = parse_ok(test::kMinimalReport);
  EXPECT_EQ(r.note, "");
  EXPECT_EQ(r.company, "");
  EXPECT_EQ(r.test_time, "");
  EXPECT_EQ(r.overall_fit_factor, "145");
  EXPECT_EQ(r.overall_pass, "");  // "Pass" is no pass mark of the pattern
  EXPECT_EQ(r.normal_breathing_2_duration, "");
}

// The time may stand behind the date, on the same line or the next, but a TEST TIME value takes
// precedence: with 14:05 behind the date and TEST TIME 08:15, the record holds 08:15. The date
// itself must come out the same in all four cases.
TEST(RecordParse, TestTimeFallsBackToTheTimeBehindTheDate) {
  auto with_date_line = [](std::string_view date_line, std::string_view extra) {
    std::string text = test::kMinimalReport;
    // The 20 is the length of the searched text and has to change with it. If the minimal report
    // no longer held that text, find would give npos and replace would throw std::out_of_range.
    text.replace(text.find("TEST DATE 03/04/2024"), 20, date_line);
    return text + std::string(extra);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string time;
  };
  const Case cases[] = {
      {"time behind the date", with_date_line("TEST DATE 03/04/2024 14:05", ""), "14:05"},
      {"time on the next line", with_date_line("TEST DATE 03/04/2024\n14:05", ""), "14:05"},
      {"TEST TIME wins", with_date_line("TEST DATE 03/04/2024 14:05", "TEST TIME 08:15\n"),
       "08:15"},
      {"neither", with_date_line("TEST DATE 03/04/2024", ""), ""},
  };
  for (const auto& c : cases) {
    FitTestRecord r = parse_ok(c.text);
    EXPECT_EQ(r.test_date, "2024-04-03") << c.name;
    EXPECT_EQ(r.test_time, c.time) << c.name;
  }
}

// Rows with the same label are told apart by their order among themselves, not by their place in
// the table. The first NORMAL BREATHING row fills exercise one even when it follows BENDING OVER,
// the second fills exercise seven, and a third (62, 320) reaches neither.
TEST(RecordParse, NormalBreathingRowsFillExercisesOneAndSeven) {
  const std::string head =
      "ID NUMBER 1001\nLAST NAME Diaz\nFIRST NAME Ana\nTEST DATE 03/04/2024\nRESPIRATOR Half\n"
      "OVERALL FIT FACTOR 145 Yes\nDEEP BREATHING 60 130 Yes\nHEAD SIDE TO SIDE 60 140 Yes\n";
  struct Case {
    std::string rows;
    std::vector<std::string> first, seventh;  // duration, fit factor, pass
  };
  const Case cases[] = {
      {"NORMAL BREATHING 60 120 Yes\nNORMAL BREATHING 61 220 no\nNORMAL BREATHING 62 320 Y\n",
       {"60", "120", "Y"},
       {"61", "220", "N"}},
      {"BENDING OVER 60 170 No\nNORMAL BREATHING 61 220 N\n", {"61", "220", "N"}, {"", "", ""}},
      {"NORMAL BREATHING 60 120 Yes\n", {"60", "120", "Y"}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    FitTestRecord r = parse_ok(head + c.rows);
    EXPECT_EQ(
        (std::vector<std::string>{r.normal_breathing_1_duration, r.normal_breathing_1_fit_factor,
                                  r.normal_breathing_1_pass}),
        c.first)
        << c.rows;
    EXPECT_EQ(
        (std::vector<std::string>{r.normal_breathing_2_duration, r.normal_breathing_2_fit_factor,
                                  r.normal_breathing_2_pass}),
        c.seventh)
        << c.rows;
    // An exercise without its row is empty; the others are untouched.
    EXPECT_EQ(r.talk_out_loud_fit_factor, "");
    EXPECT_EQ(r.deep_breathing_fit_factor, "130");
  }
}

// A row whose own values do not read stays empty: the parse never fills it from a later row of
// the same exercise, nor leaves that later row empty for it.
TEST(RecordParse, AnExerciseRowIsReadAtItsOwnLabelOnly) {
  // Leaves out the normal breathing, deep breathing and bending over rows, so that each case alone
  // decides which of those rows the text has.
  const std::string head =
      "ID NUMBER 1001\nLAST NAME Diaz\nFIRST NAME Ana\nTEST DATE 03/04/2024\nRESPIRATOR Half\n"
      "OVERALL FIT FACTOR 145 Yes\nHEAD SIDE TO SIDE 60 140 Yes\nHEAD UP AND DOWN 60 150 Yes\n"
      "TALK OUT LOUD 60 160 Yes\n";
  using Row = std::vector<std::string>;  // duration, fit factor, pass
  const Row kEmpty = {"", "", ""};
  struct Case {
    std::string rows;
    Row first, deep, seventh;
  };
  // These texts go to the parser without clean_ocr_text, so the specks are still there: "60." or a
  // lone dash between values makes a row unreadable. An unreadable row still counts as an
  // occurrence. In the first case row one is empty, yet 60, 260, Y stays with exercise seven
  // instead of moving up to exercise one. A full stop behind the final Y does no harm, since the
  // values before it have already been read.
  const Case cases[] = {
      {"NORMAL BREATHING 60. 200. Y\nDEEP BREATHING 60 185 Y\nNORMAL BREATHING 60 260 Y\n",
       kEmpty,
       {"60", "185", "Y"},
       {"60", "260", "Y"}},
      {"NORMAL BREATHING 60 - 200 Y\nDEEP BREATHING 60 185 - Y\nNORMAL BREATHING 60 260 Y\n",
       kEmpty,
       kEmpty,
       {"60", "260", "Y"}},
      {"NORMAL BREATHING\nDEEP BREATHING 60 185 Y\nNORMAL BREATHING 61 260 N\n",
       kEmpty,
       {"60", "185", "Y"},
       {"61", "260", "N"}},
      {"NORMAL BREATHING 60 200 Y\nDEEP BREATHING 60 185 Y\nNORMAL BREATHING 60 260 Y.\n",
       {"60", "200", "Y"},
       {"60", "185", "Y"},
       {"60", "260", "Y"}},
      {"NORMAL BREATHING 60 200 Y\nDEEP BREATHING 60 185 Y\nNORMAL BREATHING 60. 260 Y\n",
       {"60", "200", "Y"},
       {"60", "185", "Y"},
       kEmpty},
      // A row split over lines by a text engine still reads at its label.
      {"NORMAL BREATHING\n60\n200\nY\nDEEP BREATHING 60 185 Y\nNORMAL BREATHING 60 260 Y\n",
       {"60", "200", "Y"},
       {"60", "185", "Y"},
       {"60", "260", "Y"}},
      // An exercise whose one row does not read is empty; the others read as before.
      {"DEEP BREATHING 60. 185. Y\nNORMAL BREATHING 60 200 Y\nBENDING OVER 60 170 No\n",
       {"60", "200", "Y"},
       kEmpty,
       kEmpty},
  };
  for (const auto& c : cases) {
    FitTestRecord r = parse_ok(head + c.rows);
    EXPECT_EQ((Row{r.normal_breathing_1_duration, r.normal_breathing_1_fit_factor,
                   r.normal_breathing_1_pass}),
              c.first)
        << c.rows;
    EXPECT_EQ((Row{r.deep_breathing_duration, r.deep_breathing_fit_factor, r.deep_breathing_pass}),
              c.deep)
        << c.rows;
    EXPECT_EQ((Row{r.normal_breathing_2_duration, r.normal_breathing_2_fit_factor,
                   r.normal_breathing_2_pass}),
              c.seventh)
        << c.rows;
  }
}

// An exercise named in another field's text (a note, a company, a location, a respirator) is no
// row of the table: every exercise keeps the values its own table line prints.
TEST(RecordParse, AnExerciseNamedInAnotherFieldIsNoRow) {
  // The baseline is the unedited report's own record, so the checks below hold for whatever values
  // the canonical table prints.
  const FitTestRecord canonical = parse_ok(test::kCanonicalReport);
  // Works on its own copy of the text. A search text that is not found is recorded as a failure
  // and the report is returned unedited; without that failure the case would pass while testing
  // nothing.
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    std::string from, to;
  };
  // The cases place an exercise name at the start, in the middle or on the line after a label, in
  // any letter case, some with numbers that look like a full row. For HEAD SIDE TO SIDE 60 99 No
  // in the note, the record must still hold 170 and Y from the table. A NORMAL BREATHING taken
  // from the location would also push the real first row into exercise seven.
  std::vector<Case> cases = {
      {"NOTE Annual retest", "NOTE Normal breathing checked twice"},
      {"NOTE Annual retest", "NOTE Retest in deep breathing"},
      {"NOTE Annual retest", "NOTE Talk out loud was skipped"},
      {"NOTE Annual retest", "NOTE HEAD SIDE TO SIDE 60 99 No"},
      {"NOTE Annual retest", "NOTE\nBending over 30 10 No repeated"},
      {"COMPANY Northwind Fabrication", "COMPANY Head Up and Down 2 Ltd"},
      {"LOCATION Plant 2", "LOCATION NORMAL BREATHING 60 5 Y"},
      {"RESPIRATOR Moldex 7000 Series", "RESPIRATOR Deep Breathing 60 1 Yes"},
  };
  // Adds one note for each exercise in the record's table, so a newly added exercise is covered
  // without a new case here.
  for (const ExerciseFields& e : kRecordExercises)
    cases.push_back({"NOTE Annual retest", "NOTE " + std::string(e.report_label) + " done"});
  for (const Case& c : cases) {
    const FitTestRecord r = parse_ok(replaced(test::kCanonicalReport, c.from, c.to));
    // All exercises are compared, not just the one named, because a wrongly counted row can shift
    // the values of another exercise.
    for (const ExerciseFields& e : kRecordExercises) {
      EXPECT_EQ(r.*e.duration, canonical.*e.duration) << c.to << ": " << e.label;
      EXPECT_EQ(r.*e.fit_factor, canonical.*e.fit_factor) << c.to << ": " << e.label;
      EXPECT_EQ(r.*e.pass, canonical.*e.pass) << c.to << ": " << e.label;
    }
  }
}

// Trimming takes no-break and ideographic spaces as well as tabs from both ends, but the two
// blanks inside "Acme  Corp" stay. The company value ends before FILTER on the same line.
TEST(RecordParse, ValuesAreTrimmedOfUnicodeWhiteSpaceOnly) {
  FitTestRecord r = parse_ok(test::kMinimalReport +
                             "COMPANY \u00A0\tAcme  Corp\u00A0\u3000   FILTER P100\n"
                             "N95 COMPANION Yes\nEFFICIENCY<99% False\n");
  EXPECT_EQ(r.company, "Acme  Corp");
  EXPECT_EQ(r.n95_companion, "Y");
  EXPECT_EQ(r.efficiency_99_percent, "N");
  EXPECT_EQ(r.last_name, "Diaz");  // no case conversion
}

// Covers characters outside ASCII: a long s counts as a letter of the name and is kept, and a
// no-break space separates a label from its value.
TEST(RecordParse, DialectCasesReachTheRecord) {
  std::string text = test::kMinimalReport;
  text.replace(text.find("LAST NAME Diaz"), 14, "LAST NAME \u017Fmith");
  text.replace(text.find("ID NUMBER 1001"), 14, "ID NUMBER\u00A01001");
  // COMPANY has to stay the last line of the text, because its case depends on the final line feed
  // coming right after the value.
  text +=
      "DUE DATE \u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0665\nCAF\u00C9MASK Half\nCOMPANY "
      "Acme\n";
  FitTestRecord r = parse_ok(text);
  EXPECT_EQ(r.last_name, "\u017Fmith");
  EXPECT_EQ(r.id_number, "1001");
  EXPECT_EQ(r.due_date, "\u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0665");  // kept as captured
  EXPECT_EQ(r.mask, "");     // \bMASK does not match after é
  EXPECT_EQ(r.company, "");  // $ does not match before the final line feed
}

// The whole trimmed word decides, in any letter case: "Ye" is not taken as a shortened Yes. A word
// outside the rule, such as PASS or Maybe, comes back trimmed but otherwise unchanged, and white
// space alone gives an empty string.
TEST(RecordParse, YesNoRule) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Yes", "Y"},         {"YES", "Y"}, {"yes", "Y"},   {"y", "Y"},     {" True\t", "Y"},
      {"No", "N"},          {"n", "N"},   {"False", "N"}, {"FALSE", "N"}, {"PASS", "PASS"},
      {" Maybe ", "Maybe"}, {"", ""},     {"\u00A0", ""}, {"Ye", "Ye"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_yes_no(in), out) << in;
}

// Day first is tried before month first. 03/04/2024 becomes 2024-04-03, while 12/31/2024 has no
// month 31 and so is read as December 31. When neither order gives a real date, as with 02/30/2024
// or 29/02/2023, the input comes back unchanged. The same goes for a two-digit year, a trailing
// blank or non-ASCII digits, so callers can't assume the result is in ISO form.
TEST(RecordParse, DateRuleReadsDayFirst) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"03/04/2024", "2024-04-03"},
      {"12/31/2024", "2024-12-31"},
      {"31/12/2024", "2024-12-31"},
      {"29/02/2024", "2024-02-29"},
      {"02/30/2024", "02/30/2024"},
      {"29/02/2023", "29/02/2023"},
      {"05/06/2024", "2024-06-05"},
      {"13/13/2024", "13/13/2024"},
      {"00/01/2024", "00/01/2024"},
      {"29/02/1900", "29/02/1900"},
      {"29/02/2000", "2000-02-29"},
      {"01-02-2024", "2024-02-01"},
      {"2024-02-01", "2024-02-01"},
      {"01.02.2024", "2024-02-01"},
      {"1/2/2024", "2024-02-01"},
      {"01/02/2024 ", "01/02/2024 "},
      {"01/02/24", "01/02/24"},
      {"", ""},
      {"\u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0664",
       "\u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0664"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_date(in), out) << in;
  // Uses the parser's own due date pattern, so capture and rewriting are tested together. Without
  // a match the result is empty, unlike an unreadable date, which is kept.
  regex::Regex due(report_pattern_text(ReportPattern::due_date));
  EXPECT_EQ(normalize_date("DUE DATE 12/31/2024", due), "2024-12-31");
  EXPECT_EQ(normalize_date("no date here", due), "");
}

// A pattern that does not match and a group that took no part both give an empty string, so a
// caller can't tell them apart. In the last case the group captures the blanks and tab around b,
// and trimming removes them.
TEST(RecordParse, CaptureFirstGroupTrimsAndToleratesMissingGroups) {
  regex::Regex optional_group(R"(x(y)?)");
  EXPECT_EQ(capture_first_group("x", optional_group), "");
  EXPECT_EQ(capture_first_group("none", optional_group), "");
  EXPECT_EQ(capture_first_group("a: \t b \n", regex::Regex(R"(:([^\n]*))")), "b");
}

// Odd threads parse the canonical report and even ones the minimal report, 50 times each, so
// values leaking from one parse into another would show as a wrong record.
TEST(RecordParse, EightThreadsParseAtOnce) {
  // Run alone (--gtest_filter), the threads also race to build the shared patterns.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only to its own element and needs no
  // lock. Growing either vector while they run would move the elements under them.
  std::vector<std::vector<FitTestRecord>> records(8);
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto r = parse_report_text(t % 2 ? test::kCanonicalReport : test::kMinimalReport);
        if (!r.ok())
          ++failures[t];
        else if (i == 0 || i == 49)
          records[t].push_back(std::move(r).value());
      }
    });
  }
  // The results may be read only after the joins, and a std::thread destroyed while still joinable
  // would end the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
  const FitTestRecord canonical = parse_ok(test::kCanonicalReport);
  const FitTestRecord minimal = parse_ok(test::kMinimalReport);
  for (int t = 0; t < 8; ++t) {
    // Compares the first and the fiftieth record each thread kept. A failed parse leaves no record
    // here, which is why the failure counts are checked separately.
    for (const auto& r : records[t]) EXPECT_EQ(r, t % 2 ? canonical : minimal) << "thread " << t;
  }
}
