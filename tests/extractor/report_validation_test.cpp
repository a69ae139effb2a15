/*
 * Checks the findings of the report validation word for word and in order. A table builds texts
 * from required fields and exercise rows, leaves pieces out, and lists the errors and warnings
 * each text must give; errors make a text invalid, warnings do not. Further tests take single
 * rules: pass-mark tokens, date shapes and separator stripping. The rest cover
 * require_valid_report, which joins the errors into one refusal and prints warnings to standard
 * error only for a text it accepts. They capture standard error around the call, and each capture
 * has to be fetched before the next one starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/parser/parser.h"
#include "extractor/report_texts.h"

using namespace sealbook;
using Texts = std::vector<std::string>;

namespace {

// One complete row for each of the six exercises. The last line ends in a line feed too, so more
// text can follow directly.
const std::string kRows =
    "NORMAL BREATHING 60 120 Yes\n"
    "DEEP BREATHING 60 130 Yes\n"
    "HEAD SIDE TO SIDE 60 140 Yes\n"
    "HEAD UP AND DOWN 60 150 Yes\n"
    "TALK OUT LOUD 60 160 Yes\n"
    "BENDING OVER 60 170 No\n";

// The six required fields with their data but no exercise row, so a case decides by what it
// appends how many rows count. Its date and numbers also keep the general warnings out of those
// cases.
const std::string kRequired =
    "ID NUMBER 1001\nLAST NAME Diaz\nFIRST NAME Ana\nTEST DATE 03/04/2024\n"
    "RESPIRATOR Half Facepiece\nOVERALL FIT FACTOR 145 Pass\n";

// The general warnings, declared in the order in which a text that earns several of them reports
// them.
const char* const kFewNumbers = "Few numerical values found - fit factors may be missing";
const char* const kNoPassMarks = "Pass/fail indicators may be missing";
const char* const kNoDate = "No standard date format detected";

}  // namespace

TEST(ReportValidation, FindingsAndTheirExactTexts) {
  struct Case {
    const char* name;
    std::string text;
    // Compared as whole lists, so an extra message or a changed order fails as surely as a changed
    // word.
    Texts errors, warnings;
  };
  // Three complete exercises are the floor. With three, the absent ones are named in a warning;
  // with two, the text is refused and that warning is not given. A label without numbers is
  // reported twice, as lacking data and as missing. In the case without TEST DATE, the bare
  // 01/02/2024 at the end keeps the date warning away, because that check looks at the whole text
  // and not at the field.
  const Case cases[] = {
      {"empty text",
       "",
       {"Missing required fields: ID NUMBER, LAST NAME, FIRST NAME, TEST DATE, RESPIRATOR, OVERALL "
        "FIT FACTOR",
        "Found only 0 complete exercise tests with data, expected at least 3"},
       {kFewNumbers, kNoPassMarks, kNoDate}},
      {"complete report", test::kMinimalReport, {}, {}},
      {"canonical report", test::kCanonicalReport, {}, {}},
      {"label with a colon has no data",
       "ID NUMBER 1001\nLAST NAME: Diaz\nFIRST NAME Ana\nTEST DATE 03/04/2024\n"
       "RESPIRATOR Half Facepiece\nOVERALL FIT FACTOR 145 Pass\n" +
           kRows,
       {"Required fields found but contain no data: LAST NAME"},
       {}},
      {"run-together labels and OVERALL FF count as present",
       "IDNUMBER 1001\nLASTNAME Diaz\nFIRSTNAME Ana\nTESTDATE 03/04/2024\n"
       "RESPIRATOR Half\nOVERALL FF 145 Pass\n" +
           kRows,
       {},
       {}},
      {"RESPIRATOR inside RESPIRATOR STYLE is present and reads the rest of the line",
       "ID NUMBER 1001\nLAST NAME Diaz\nFIRST NAME Ana\nTEST DATE 03/04/2024\n"
       "RESPIRATOR STYLE HALF FACE\nOVERALL FIT FACTOR 145 Pass\n" +
           kRows,
       {},
       {}},
      {"three complete rows",
       kRequired +
           "NORMAL BREATHING 60 120 Yes\nDEEP BREATHING 60 130 Yes\nBENDING OVER 60 170 No\n",
       {},
       {"Missing some complete exercise tests: HEAD SIDE TO SIDE, HEAD UP AND DOWN, TALK OUT "
        "LOUD"}},
      {"two complete rows are refused",
       kRequired + "NORMAL BREATHING 60 120 Yes\nDEEP BREATHING 60 130 Yes\n",
       {"Found only 2 complete exercise tests with data, expected at least 3"},
       {}},
      {"a label without its numbers",
       kRequired +
           "NORMAL BREATHING 60 120 Yes\nDEEP BREATHING\nHEAD SIDE TO SIDE 60 140 Yes\n"
           "HEAD UP AND DOWN 60 150 Yes\nTALK OUT LOUD 60 160 Yes\nBENDING OVER 60 170 No\n",
       {},
       {"Exercise labels found but missing test data: DEEP BREATHING",
        "Missing some complete exercise tests: DEEP BREATHING"}},
      {"the two NORMAL BREATHING rows count once",
       kRequired + "NORMAL BREATHING 60 120 Yes\nNORMAL BREATHING 60 125 Yes\n",
       {"Found only 1 complete exercise tests with data, expected at least 3"},
       {}},
      {"missing fields and too few rows give both errors in order",
       "LAST NAME Diaz\nFIRST NAME Ana\nRESPIRATOR Half\nOVERALL FIT FACTOR 145 Pass\n"
       "NORMAL BREATHING 60 120 Yes\nDEEP BREATHING 60 130 Yes\n01/02/2024",
       {"Missing required fields: ID NUMBER, TEST DATE",
        "Found only 2 complete exercise tests with data, expected at least 3"},
       {}},
      {"few numbers, no date",
       "ID NUMBER AB-1\nLAST NAME Diaz\nFIRST NAME Ana\nTEST DATE\nRESPIRATOR Half\n"
       "OVERALL FIT FACTOR 1 Y\nNORMAL BREATHING 1 1 Y\n",
       {"Required fields found but contain no data: TEST DATE",
        "Found only 1 complete exercise tests with data, expected at least 3"},
       {kFewNumbers, kNoDate}},
  };
  for (const auto& c : cases) {
    ValidationResult r = validate_report_text(c.text);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    // Validity is expected to follow from the errors alone, so the table needs no column for it
    // and a text with warnings still counts as valid.
    EXPECT_EQ(r.is_valid, c.errors.empty()) << c.name;
  }
}

TEST(ReportValidation, PassMarkTokensAreSubstringsOfTheUpperCasedText) {
  // Y and N anywhere (here in "ANY" and "ONLY") make two tokens.
  EXPECT_EQ(validate_report_text("any only").warnings, (Texts{kFewNumbers, kNoDate}));
  // Upper-cased, "pass" holds neither Y nor N, and the one word is not enough to silence the
  // pass-mark warning.
  EXPECT_EQ(validate_report_text("pass").warnings, (Texts{kFewNumbers, kNoPassMarks, kNoDate}));
}

// The year may come last after slashes or hyphens, or first with hyphens; day and month may have
// one digit or two.
TEST(ReportValidation, DateCheckAcceptsThreeShapes) {
  for (const char* date : {"1/2/2024", "01-02-2024", "2024-1-2"}) {
    auto w = validate_report_text(date).warnings;
    // Counts this one warning because such short texts earn others as well. The comparison is
    // between std::string and a C string, so it goes by content and not by pointer.
    EXPECT_EQ(std::count(w.begin(), w.end(), kNoDate), 0) << date;
  }
  // Year first with slashes is not accepted, and no part of it fits another shape: "24/01/02" ends
  // in two digits where four are needed.
  auto w = validate_report_text("2024/01/02").warnings;
  EXPECT_EQ(std::count(w.begin(), w.end(), kNoDate), 1);
}

TEST(ReportValidation, RequireValidReportJoinsErrorsAndPrintsWarnings) {
  auto refused = require_valid_report("");
  // ASSERT and not EXPECT, because the lines below read the error, which only a refused text has.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::PdfValidation);
  // The payload is a fixed opening followed by the errors in their order, joined by "; ".
  EXPECT_EQ(
      refused.error().payload_text(),
      "Invalid PDF format. Missing required fields: ID NUMBER, LAST NAME, FIRST NAME, TEST DATE, "
      "RESPIRATOR, OVERALL FIT FACTOR; Found only 0 complete exercise tests with data, expected at "
      "least 3");
  // message() puts its own prefix before the payload. rfind with position 0 can only match at the
  // start, so 0 means "begins with".
  EXPECT_EQ(refused.error().message().rfind("PDF validation failed: Invalid PDF format. ", 0), 0u);

  testing::internal::CaptureStderr();
  // The empty text does earn warnings, three of them in the table above, so the silence checked
  // next comes from the refusal and not from a lack of warnings.
  ASSERT_FALSE(require_valid_report("").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "");  // a refused text's warnings stay unprinted

  testing::internal::CaptureStderr();
  ASSERT_TRUE(require_valid_report(test::kMinimalReport).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // valid without warnings: silent
}

TEST(ReportValidation, WarningsOfAValidTextAreOneStandardErrorLine) {
  // A valid text always has its numbers and its date (the rows and TEST DATE bring them), so
  // only the exercise warnings can reach this line.
  const std::string text =
      kRequired +
      "NORMAL BREATHING 60 120 Yes\nDEEP BREATHING\nHEAD SIDE TO SIDE 60 140 Yes\n"
      "HEAD UP AND DOWN 60 150 Yes\n";
  testing::internal::CaptureStderr();
  // NORMAL BREATHING, HEAD SIDE TO SIDE and HEAD UP AND DOWN are complete, which just reaches the
  // floor of three, so the text is accepted and its warnings are printed.
  ASSERT_TRUE(require_valid_report(text).ok());
  // Both findings share one line, joined by "; " and closed by a line feed. The missing exercises
  // follow the report's order, not the order in which they were found wanting.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Validation warnings: Exercise labels found but missing test data: DEEP BREATHING; "
            "Missing some complete exercise tests: DEEP BREATHING, TALK OUT LOUD, BENDING OVER\n");
}

TEST(ReportValidation, StripSeparatorsRemovesOnlyItsSevenCharacters) {
  // The seven are space, comma, hyphen, full stop, colon, semicolon and underscore; letters on
  // either side close up.
  EXPECT_EQ(strip_separators(" a,b-c.d:e;f_g "), "abcdefg");
  // A tab and an en dash are kept, although they look much like a space and a hyphen.
  EXPECT_EQ(strip_separators("a\tb\u2013c"), "a\tb\u2013c");
  // A text made of separators alone comes out empty, which lets a caller tell it from real data.
  EXPECT_EQ(strip_separators(",-.:;_ "), "");
}
