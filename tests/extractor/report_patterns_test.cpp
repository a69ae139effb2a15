/*
 * Checks what each report pattern captures by running one pattern at a time over a short text and
 * comparing a raw capture group with the expected string, or with no match. Both table tests go
 * through raw_group, which gets the pattern for an enum value, searches the text and copies one
 * group out. The first test instead holds each compiled pattern against its source text and its
 * inline flags, on which the mixed-case rows of the tables rest. Nothing is trimmed or parsed on
 * the way, so trailing spaces and odd captures among the expected values are the patterns' own
 * results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "extractor/parser/parser.h"

using namespace sealbook;
using P = ReportPattern;

namespace {

// Group 1 of the first match, untrimmed; nullopt when the pattern does not match.
std::optional<std::string> raw_group(P which, std::string_view text, size_t group = 1) {
  // find searches the whole text, so a label may stand in the middle of a line or after an earlier
  // near miss.
  auto m = report_pattern(which).find(text);
  if (!m) return std::nullopt;
  // The result owns its characters, so it stays valid after the match object is gone.
  return std::string(m->group_or_empty(group));
}

// Converts to the optional<std::string> columns of both tables. It differs from an expected "",
// which would mean that the pattern matched and its group was empty.
const std::nullopt_t kNoMatch = std::nullopt;

}  // namespace

// Runs over the indices below kReportPatternCount, so a new pattern is covered without an edit
// here as long as the enumerators run from 0 without gaps.
TEST(ReportPatterns, EveryTextCompilesWithItsInlineFlags) {
  for (size_t i = 0; i < kReportPatternCount; ++i) {
    auto which = static_cast<P>(i);
    EXPECT_EQ(report_pattern(which).pattern(), report_pattern_text(which));
    // Asked after report_pattern has already been called for the same value, so this shows the
    // state after first use and says nothing about the state before it.
    EXPECT_TRUE(is_report_pattern_built(which));
    // The patterns that also carry the m flag, under which ^ and $ match at line breaks too.
    // Another pattern given that flag must be added here: its first four characters would be
    // "(?im", which is not "(?i)".
    const bool is_multi_line = which == P::respirator || which == P::mask_style;
    // The cut must be as long as the expected prefix, five characters or four, because whole
    // strings are compared.
    EXPECT_EQ(report_pattern_text(which).substr(0, is_multi_line ? 5 : 4),
              is_multi_line ? "(?im)" : "(?i)")
        << i;
  }
}

// One row claims one thing about one pattern, and a row without a match is as much a rule as a row
// with a value. Loosening a pattern to accept a new layout usually shows up here as a kNoMatch row
// that starts to match.
TEST(ReportPatterns, ValueGroups) {
  struct Case {
    P pattern;
    std::string text;
    // Group 1 as captured; nullopt claims that the pattern matches nowhere in the text, not just
    // that it fails at the start.
    std::optional<std::string> value;
  };
  // Several rows show where a value stops. "P100 HIGH EFF 99.97%" ends at the dot and gives "P100
  // HIGH EFF 99", and the operator's name keeps its three trailing spaces because only the date's
  // digits end it. Others show the search moving on: "GASMASK STYLE\nMASK Half" fails inside
  // GASMASK and matches on the second line. One text can also suit one pattern and not its
  // neighbour: "OVERALL FIT FACTOR 123.4 Pass" gives the fit factor 123 but no pass mark.
  const Case cases[] = {
      // Gaps and labels.
      {P::id_number, "ID NUMBER: 12345", kNoMatch},
      {P::id_number, "ID NUMBER 12345", "12345"},
      {P::id_number, "IDNUMBER\u201412345", "12345"},
      {P::id_number, "ID NUMBER\u00A0\u00A012345", "12345"},  // no-break spaces in the gap
      {P::id_number, "ID NUMBER\u180E12345", kNoMatch},       // not white space
      {P::id_number, "ID NUMBER\u201312345", kNoMatch},       // an en dash is no separator
      {P::id_number, "ID NUMBER ~=- 12345", "12345"},
      {P::id_number, "ID NUMBER\n\nAB-12", "AB-12"},
      {P::id_number, "id number 7", kNoMatch},  // two characters at least
      // Names: any letter with its combining marks; apostrophes after a last name's first letter.
      {P::last_name, "LAST NAME O'Brien", "O'Brien"},
      {P::last_name, "LAST NAME O\u2019Neil", "O\u2019Neil"},
      {P::last_name, "LAST NAME 'Brien", kNoMatch},
      {P::last_name, "LAST NAME M\u00FCller-L\u00FCdenscheidt", "M\u00FCller-L\u00FCdenscheidt"},
      {P::last_name, "LAST NAME Mu\u0308ller  FIRST", "Mu\u0308ller"},
      {P::last_name, "LAST NAME \u017Fmith", "\u017Fmith"},
      {P::last_name, "LAST NAME Smith2", "Smith"},
      {P::first_name, "FIRST NAME MARY-ANN", "MARY"},
      {P::first_name, "FIRST NAME O'Neil", kNoMatch},
      {P::first_name, "FIRST NAME J\u00FCrgen", "J\u00FCrgen"},
      {P::first_name, "FIRST NAME Zo\u00EB", "Zo\u00EB"},
      {P::first_name, "FIRST NAME Zoe\u0308\nNEXT", "Zoe\u0308"},
      {P::first_name, "FIRST NAME \u0308Zoe", kNoMatch},  // a mark cannot start a name
      {P::first_name, "FIRST NAME \u212Aate", "\u212Aate"},
      // company and location end at the next label or the very end of the text.
      {P::company, "COMPANY ACME CORP   FILTER P100", "ACME CORP"},
      {P::company, "COMPANY ACME\nFILTER P100", "ACME"},
      {P::company, "COMPANY ACME\nLOCATION SITE 1", kNoMatch},
      {P::company, "COMPANY ACME CORP", "ACME CORP"},
      {P::company, "COMPANY ACME CORP\n", kNoMatch},  // $ is not before a final line feed
      {P::company, "COMPANY ACME EYEWEAR NO", "ACME"},
      {P::location, "LOCATION SITE 1   HEAD WEAR NONE", "SITE 1"},
      {P::location, "LOCATION SITE 1 MASK STYLE", "SITE 1"},
      {P::location, "LOCATION SITE, 1 HEADWEAR NONE", kNoMatch},
      {P::location, "LOCATION Bay 4", "Bay 4"},
      // Dates and times.
      {P::test_date, "TEST DATE 3/04/2024", kNoMatch},
      {P::test_date, "TEST DATE 03/04/2024", "03/04/2024"},
      {P::test_date, "TEST DATE \u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0664",
       "\u0660\u0663/\u0660\u0664/\u0662\u0660\u0662\u0664"},
      {P::test_time, "TEST TIME 14:05", "14:05"},
      {P::test_time, "TEST TIME 4:05", kNoMatch},
      {P::test_time_fallback, "TEST DATE 01/02/2024\n10:30", "10:30"},
      {P::test_time_fallback, "TEST DATE 01/02/202410:30", kNoMatch},
      {P::due_date, "DUE DATE - 01/02/2025", "01/02/2025"},
      // Free-text fields.
      {P::note, "NOTE:\nRETEST NEEDED", "RETEST NEEDED"},
      {P::note, "NOTE: N/A", kNoMatch},
      {P::note, "FOOTNOTE Seen", "Seen"},  // labels are substrings
      {P::fit_test_operator, "FIT TEST OPERATOR   DATE\nJOHN SMITH   01/02/2024", "JOHN SMITH   "},
      {P::fit_test_operator, "FIT TEST OPERATOR DAT\nJOHN SMITH", "JOHN SMITH"},
      {P::fit_test_operator, "FIT TEST OPERATOR\nJOHN SMITH", kNoMatch},
      {P::fit_test_operator, "FIT TEST OPERATOR DATE\n JOHN SMITH", kNoMatch},
      {P::glasses, "EYEWEAR NO     HEAD WEAR NONE", "NO     HEAD WEAR NONE"},
      {P::glasses, "GLASSES Yes", "Yes"},
      {P::head_wear, "HEADWEAR Hard hat", "Hard hat"},
      {P::filter, "FILTER P100 HIGH EFF 99.97%", "P100 HIGH EFF 99"},
      {P::filter, "FILTER P", "P"},
      {P::mask, "MASK STYLE HALF", "STYLE"},
      {P::mask, "CAF\u00C9MASK STYLE", kNoMatch},  // \b: é is a word character
      {P::mask, "GASMASK STYLE\nMASK Half", "Half"},
      {P::portacount_sn, "PORTACOUNT S/N 80301234", "80301234"},
      {P::portacount_sn, "PORTACOUNT SIN 80301234", kNoMatch},
      {P::n95_companion, "N95 COMPANION\u2122\u2014Yes", "Yes"},
      {P::n95_companion, "N95-COMPANION No", "No"},
      {P::n95_companion, "N95-COMPANION Maybe", kNoMatch},
      {P::respirator, "RESPIRATOR\nAB 1870+ N95   PROTOCOL STANDARD", "AB 1870+ N95"},
      {P::respirator, "RESPIRATOR STYLE HALF FACE\nX", "STYLE HALF FACE"},
      {P::respirator, "RESPIRATORS 3M 1860\r\nNEXT", "S 3M 1860"},  // a label inside a word
      {P::manufacturer, "MANUFACTURER 3M", kNoMatch},
      {P::manufacturer, "MANUFACTURER Moldex", "Moldex"},
      {P::model, "MODEL 8030  SERIAL 123", "8030"},
      {P::model, "MODEL 1870 PLUS\nNEXT", "1870 PLUS"},
      {P::model, "SUBMODEL 8030\nMODEL 7002", "7002"},
      {P::mask_style, "MASK STYLE HALF FACE APPROVAL TC-84A", "HALF FACE"},
      {P::mask_style, "RESPIRATOR STYLE Full Face\nMORE", "Full Face"},
      {P::mask_size, "RESPIRATOR SIZE M/L\n", "M/L"},
      {P::mask_size, "MASK SIZE Medium  APPROVAL", "Medium"},
      {P::protocol, "PROTOCOL OSHA Standard\nNEXT", "OSHA Standard"},
      {P::pass_level, "PASS LEVEL 100", "100"},
      {P::approval, "APPROVAL TC-84A-1234.5,", "TC-84A-1234.5"},
      {P::efficiency_99_percent, "EFFICIENCY<99%=no", "no"},
      {P::efficiency_99_percent, "EFFICIENCY < 99% True", "True"},
      {P::overall_fit_factor, "OVERALL FIT FACTOR 123.4 Pass", "123"},
      {P::overall_pass, "OVERALL FIT FACTOR 123.4 Pass", kNoMatch},
      {P::overall_pass, "OVERALL FF 123 Yes", "Yes"},
  };
  for (const auto& c : cases) {
    // Two empty optionals compare equal, and an empty optional never equals a string, not even "".
    // EXPECT lets the loop go on, so one run lists every broken row with its pattern and text.
    EXPECT_EQ(raw_group(c.pattern, c.text), c.value)
        << report_pattern_text(c.pattern) << " on " << c.text;
  }
}

// A row pattern has to find label, duration, fit factor and mark together; if one part is missing,
// none of the groups is reported.
TEST(ReportPatterns, ExerciseRowsGiveDurationFitFactorAndMark) {
  struct Case {
    P pattern;
    std::string text;
    std::optional<std::string> duration, fit_factor, mark;
  };
  // The gaps between the values may be line feeds, while two spaces inside NORMAL BREATHING
  // already prevent a match. The mark needs no word end after it: "Yesterday" gives "Yes", the
  // longer mark being taken before a bare Y.
  const Case cases[] = {
      {P::normal_breathing_row, "NORMAL BREATHING 60 200 Yes", "60", "200", "Yes"},
      {P::normal_breathing_row, "Normal Breathing\n60\n200\nyes", "60", "200", "yes"},
      {P::normal_breathing_row, "NORMAL BREATHING60 200 N", "60", "200", "N"},
      {P::normal_breathing_row, "NORMAL BREATHING 60 200 Yesterday", "60", "200", "Yes"},
      {P::normal_breathing_row, "NORMAL BREATHING 60 200 Pass", kNoMatch, kNoMatch, kNoMatch},
      {P::normal_breathing_row, "NORMAL  BREATHING 60 200 Y", kNoMatch, kNoMatch, kNoMatch},
      {P::deep_breathing_row, "DEEP BREATHING 60 185 no", "60", "185", "no"},
      {P::head_side_to_side_row, "HEAD SIDE TO SIDE 60 170 Y", "60", "170", "Y"},
      {P::head_up_and_down_row, "HEAD UP AND DOWN 60 162 N", "60", "162", "N"},
      {P::talk_out_loud_row, "TALK OUT LOUD 60 155 YES", "60", "155", "YES"},
      {P::bending_over_row, "BENDING OVER 60 148 No", "60", "148", "No"},
  };
  for (const auto& c : cases) {
    // Each call repeats the search and reads another group of the same first match. A failed
    // search gives nullopt for whichever group is asked, which is why the rows without a match
    // carry kNoMatch three times.
    EXPECT_EQ(raw_group(c.pattern, c.text, 1), c.duration) << c.text;
    EXPECT_EQ(raw_group(c.pattern, c.text, 2), c.fit_factor) << c.text;
    EXPECT_EQ(raw_group(c.pattern, c.text, 3), c.mark) << c.text;
  }
}
