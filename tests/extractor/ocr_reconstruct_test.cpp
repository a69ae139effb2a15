/*
 * Checks how column-wise OCR text of a fit test report is turned back into rows, by comparing
 * whole output strings. The exercise table tests join shared line lists (labels, durations, fit
 * factors, marks) into a section, run it through a helper that also captures standard error, and
 * compare it with the expected rows or with the unchanged input. The cell cleaners and the column
 * collector get their own input and output tables. The respirator block tests pair a column of
 * five labels with the values below it. The last test runs the whole chain on one report holding
 * both layouts, so a change in either rebuild can show up there too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/ocr_repair/ocr_repair.h"

using namespace sealbook;
using Lines = std::vector<std::string>;

namespace {

// The separator goes between lines only, so a joined text has no final line feed; tests that need
// one append it. The test is on the index and not on an empty result, so a leading empty line
// still keeps its separator.
std::string join(const Lines& lines, std::string_view separator = "\n") {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first and last labels have the same text, so only their position tells the two exercises
// apart.
const Lines kLabels = {"NORMAL BREATHING", "DEEP BREATHING", "HEAD SIDE TO SIDE",
                       "HEAD UP AND DOWN", "TALK OUT LOUD",  "BENDING OVER",
                       "NORMAL BREATHING"};
// Each column is its header followed by seven values, so value i + 1 belongs to label i.
const Lines kDurations = {"DURATION (sec)", "60", "60", "60", "60", "60", "60", "60"};
// All values differ, so a column shifted by one line changes the expected rows.
const Lines kFitFactors = {"FIT FACTOR", "120", "130", "140", "150", "160", "170", "180"};
// The single "No" is the sixth mark and must land on BENDING OVER.
const Lines kPasses = {"PASS", "Yes", "Yes", "Yes", "Yes", "Yes", "No", "Yes"};
const Lines kHead = {"FIT TEST REPORT", "ID NUMBER 4711", "EXERCISE"};
const Lines kTail = {"OVERALL FF 150 Pass", "DUE DATE 01/02/2025"};

// Row i is label i with entry i + 1 of each column: for i = 5, BENDING OVER, 60, 170 and No.
const Lines kRows = {"NORMAL BREATHING 60 120 Yes",  "DEEP BREATHING 60 130 Yes",
                     "HEAD SIDE TO SIDE 60 140 Yes", "HEAD UP AND DOWN 60 150 Yes",
                     "TALK OUT LOUD 60 160 Yes",     "BENDING OVER 60 170 No",
                     "NORMAL BREATHING 60 180 Yes"};

// Rebuilds and also reports what went to standard error.
std::string rebuild(const std::string& section, std::string* diagnostics = nullptr) {
  // The capture has to start before the call and be fetched after it. GoogleTest allows one
  // capture of a stream at a time, so a test must not start its own around this helper.
  testing::internal::CaptureStderr();
  std::string out = reconstruct_exercise_table(section);
  std::string err = testing::internal::GetCapturedStderr();
  if (diagnostics) *diagnostics = err;
  return out;
}

}  // namespace

TEST(ExerciseTable, ColumnsAreRebuiltIntoSevenRowsWithTheOverallTailKept) {
  const std::string section =
      join(concat({kHead, kLabels, kDurations, kFitFactors, kPasses, kTail}));
  std::string err;
  EXPECT_EQ(rebuild(section, &err), join(concat({kHead, kRows, kTail})));
  EXPECT_EQ(err, "");
}

// Here the input is also the expected output, down to its line ends. Most layouts are passed over
// silently; two give a diagnostic, because labels and durations are found but the fit factors are
// not. A line of blanks below FIT FACTOR counts as no value.
TEST(ExerciseTable, LayoutsThatAreNotColumnsComeBackUnchanged) {
  struct Case {
    const char* name;
    std::string section;
    std::string diagnostic;
  };
  // Five labels are too few to rebuild, while six are enough, as LabelLinesAndHeaders shows.
  Lines five_labels(kLabels.begin(), kLabels.begin() + 5);
  Lines spread = kLabels;
  spread.insert(spread.begin() + 1, {"a", "b", "c", "d", "e"});  // last - first = 11 > 7 + 3
  const Case cases[] = {
      {"already in rows",
       join(concat({{"NORMAL BREATHING 60 120 Yes"}, kLabels, kDurations, kFitFactors, kPasses})),
       ""},
      {"already in rows across lines",
       join(concat({{"normal breathing", "60", "120", "y"}, kLabels, kDurations, kFitFactors})),
       ""},
      {"five label lines", join(concat({five_labels, kDurations, kFitFactors, kPasses})), ""},
      {"labels spread too far", join(concat({spread, kDurations, kFitFactors, kPasses})), ""},
      {"no duration header", join(concat({kLabels, kFitFactors, kPasses})), ""},
      {"duration header only", join(concat({kLabels, kDurations, kTail})), ""},
      {"pass header without fit factors", join(concat({kLabels, kDurations, kPasses, kTail})),
       "OCR reconstruct: No fit factor data found\n"},
      {"fit-factor header without values",
       join(concat({kLabels, kDurations, {"FIT FACTOR", "  "}, kTail})),
       "OCR reconstruct: No fit factor data found\n"},
      {"headers before the labels do not count", join(concat({kDurations, kFitFactors, kLabels})),
       ""},
      {"crlf kept when unchanged", join(concat({kLabels, kDurations})) + "\r\n", ""},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(rebuild(c.section, &err), c.section) << c.name;
    EXPECT_EQ(err, c.diagnostic) << c.name;
  }
}

TEST(ExerciseTable, LabelLinesAndHeaders) {
  // Four other lines between the first and last label (10 = 7 + 3) still rebuild.
  Lines near = kLabels;
  near.insert(near.begin() + 1, {"a", "b", "c", "d"});
  // The result is the rows alone: the lines a to d between the labels are not carried over.
  EXPECT_EQ(rebuild(join(concat({near, kDurations, kFitFactors, kPasses}))), join(kRows));

  // Case and blanks do not matter; one number after a label still makes a label line.
  Lines loose = kLabels;
  // The row still begins with plain NORMAL BREATHING: the label's usual spelling is written, and
  // the 1 and the outer blanks go.
  loose[0] = "  Normal Breathing 1 ";
  loose[1] = "\tdeep breathing";
  EXPECT_EQ(rebuild(join(concat({loose, kDurations, kFitFactors, kPasses}))), join(kRows));

  // A line with two numbers, or a colon after the label, is no label line: six labels remain.
  for (const char* not_a_label : {"NORMAL BREATHING 60 120", "NORMAL BREATHING:"}) {
    Lines six = kLabels;
    six.back() = not_a_label;
    Lines rows(kRows.begin(), kRows.begin() + 6);
    // With six labels, the seventh value of each column (60, 180, Yes) is surplus and is dropped,
    // and so is the line that did not count as a label.
    EXPECT_EQ(rebuild(join(concat({six, kDurations, kFitFactors, kPasses}))), join(rows))
        << not_a_label;
  }

  // PASS LEVEL is no pass header; a later PASS is. Columns in the order DURATION, PASS, FIT FACTOR.
  EXPECT_EQ(
      rebuild(join(concat({kLabels, {"PASS LEVEL 100"}, kDurations, kPasses, kFitFactors, kTail}))),
      join(concat({kRows, kTail})));
}

TEST(ExerciseTable, ShortAndLongColumns) {
  // Without an OVERALL line the rows end the text; surplus values are dropped.
  Lines long_ff = kFitFactors;
  // The long column is placed last, with no OVERALL line below it, so 999 and 998 would show at
  // the end of the text if they were kept.
  long_ff.insert(long_ff.end(), {"999", "998"});
  EXPECT_EQ(rebuild(join(concat({kLabels, kDurations, kPasses, long_ff}))), join(kRows));

  // A column with its header but fewer values than labels (a blank cell, OCR drops it) cannot
  // be paired with the exercises: the section stays as read, with one diagnostic line.
  const Lines short_columns[] = {
      concat({kLabels, Lines(kDurations.begin(), kDurations.end() - 2),
              Lines(kFitFactors.begin(), kFitFactors.end() - 2),
              Lines(kPasses.begin(), kPasses.end() - 2), kTail}),
      concat({kLabels, kDurations, {"FIT FACTOR", "120", "130", "", "150", "160", "170", "180"},
              kPasses, kTail}),
      concat({kLabels, kDurations, {"FIT FACTOR", "120", "130", "150", "160", "170", "180"},
              kPasses, kTail}),
      concat({kLabels, kDurations, kFitFactors, {"PASS", "Yes", "Yes", "Yes", "Yes", "No", "Yes"},
              kTail}),
      concat({kLabels, {"DURATION (sec)", "60", "60", "60"}, kFitFactors, kPasses, kTail}),
  };
  // Pairing by position would move values to the wrong exercise. In the fourth case one "Yes" is
  // absent, so "No" would fall on TALK OUT LOUD instead of BENDING OVER.
  for (const Lines& lines : short_columns) {
    std::string err;
    EXPECT_EQ(rebuild(join(lines), &err), join(lines));
    EXPECT_EQ(err, "OCR reconstruct: a column holds fewer values than exercises, table left as read\n");
  }

  // Fit factors only: every mark is filled with "No".
  Lines no_marks = kRows;
  // Cutting at the last blank removes just the mark, since labels contain blanks too. A mark
  // column with no header is filled like this, whereas one with a header and too few values stops
  // the rebuild.
  for (auto& row : no_marks) row = row.substr(0, row.rfind(' ')) + " No";
  EXPECT_EQ(rebuild(join(concat({kLabels, kDurations, kFitFactors, kTail}))),
            join(concat({no_marks, kTail})));
}

TEST(ExerciseTable, RebuiltSectionLosesCarriageReturnsAndTheFinalLineFeed) {
  const std::string section =
      join(concat({kHead, kLabels, kDurations, kFitFactors, kPasses, kTail}), "\r\n") + "\r\n";
  // Compare the "crlf kept when unchanged" case: line ends change only when a table is really
  // rebuilt.
  EXPECT_EQ(rebuild(section), join(concat({kHead, kRows, kTail})));
}

TEST(ExerciseTable, CleaningTables) {
  // Non-digits are dropped, not translated, so "6O" gives 6 and " 1 2 " gives 12. A value without
  // digits, or above 4294967295 (the largest 32-bit unsigned number), becomes 80. Leading zeros
  // stay.
  EXPECT_EQ(clean_durations(
                {"60", "6O", "0060", "sec", "99999999999", "4294967295", "4294967296", " 1 2 "}, 8),
            (Lines{"60", "6", "0060", "80", "80", "4294967295", "80", "12"}));
  // The second argument caps the number of values returned.
  EXPECT_EQ(clean_durations({"60", "70"}, 1), (Lines{"60"}));

  // Unlike durations, capitals that resemble digits are translated: "12O" gives 120 and "9G|"
  // gives 991. A lower-case o is not, so "12o" gives 12. The number ends at the first character
  // that is still no digit, as in "12O.5", which gives 120. Without leading digits the result is
  // "0", and there is no upper limit.
  const std::pair<std::string, std::string> fit_factors[] = {
      {"120", "120"},   {"+120", "+120"},
      {" 77 ", "77"},   {"12O", "120"},
      {"1Z", "12"},     {"10l", "101"},
      {"12o", "12"},    {"12OO", "1200"},
      {"1O5", "105"},   {"12.5", "12"},
      {"12O.5", "120"}, {"3B", "38"},
      {"9G|", "991"},   {"2S", "25"},
      {"7C", "79"},     {"4D", "40"},
      {"6Q", "60"},     {"8I", "81"},
      {"abc", "0"},     {"-5", "0"},
      {"", "0"},        {"99999999999", "99999999999"},
      {"+", "0"},       {"1 2", "1"},
  };
  for (const auto& [in, out] : fit_factors)
    EXPECT_EQ(fix_ocr_fit_factors({in}, 1), Lines{out}) << in;
  EXPECT_EQ(fix_ocr_fit_factors({"1", "2", "3"}, 2), (Lines{"1", "2"}));

  // The first letter alone does not decide: "Nes" and "nye" come out as Yes, but "None" and "nc"
  // as No.
  const std::pair<std::string, std::string> passes[] = {
      {"Yes", "Yes"}, {"YES", "Yes"}, {"ycs", "Yes"}, {"yas", "Yes"},  {"re)", "Yes"},
      {"(es", "Yes"}, {"cne", "Yes"}, {"o", "Yes"},   {"Pass", "Yes"}, {"", "Yes"},
      {"Nes", "Yes"}, {"nye", "Yes"}, {"No", "No"},   {"NO", "No"},    {"ng", "No"},
      {"nc", "No"},   {"n", "No"},    {"None", "No"}, {" no ", "No"},  {"FAIL", "No"},
      {"Fail", "No"}, {"F", "No"},    {"f", "No"},
  };
  for (const auto& [in, out] : passes) EXPECT_EQ(normalize_ocr_pass({in}, 1), Lines{out}) << in;

  // This one stops at the first other character, while digits_only skips over it and goes on:
  // "12ab3" gives 12 here and would give 123 there.
  EXPECT_EQ(leading_digits("12ab3"), "12");
  EXPECT_EQ(leading_digits("a1"), "");
  EXPECT_EQ(leading_digits("\u0663"), "");  // ASCII digits only
  EXPECT_EQ(digits_only("a1b2\u0663c3"), "123");
}

TEST(ExerciseTable, CollectColumnValuesTakesTheLinesStrictlyBetween) {
  const std::vector<std::string_view> lines = {"H", " 1 ", "", "  ", "2", "END"};
  // Both bounds are excluded; blank lines are skipped and values trimmed, so a blank cell shortens
  // the column instead of holding its place.
  EXPECT_EQ(collect_column_values(lines, 0, 5), (Lines{"1", "2"}));
  EXPECT_EQ(collect_column_values(lines, 4, 4), Lines{});
  // Reversed bounds give an empty list, and an end past the last line, as in the next check, stops
  // at the last line.
  EXPECT_EQ(collect_column_values(lines, 5, 0), Lines{});
  EXPECT_EQ(collect_column_values(lines, 4, 99), (Lines{"END"}));
}

TEST(RespiratorBlock, LabelColumnIsPairedWithItsValues) {
  const Lines labels = {"RESPIRATOR", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE",
                        "RESPIRATOR SIZE"};
  struct Case {
    const char* name;
    Lines in, out;
  };
  // Values are matched by their form as well as their order. In the first case "3N" is mended to
  // 3M, "Medium" goes to the size although it stands before the model, and 9322A becomes the
  // model. Labels left without a value stay bare, and lines that fit no label stay below the
  // block. In the window cases, "Small" and the later RESPIRATOR are the tenth line after the
  // respirator's value, one too far.
  const Case cases[] = {
      {"the five values",
       concat({labels, {"3M Aura 9322+ FFP3", "3N", "Medium", "9322A", "FFP3 Disposable"}}),
       {"RESPIRATOR 3M Aura 9322+ FFP3", "MANUFACTURER 3M", "MODEL 9322A",
        "RESPIRATOR STYLE FFP3 Disposable", "RESPIRATOR SIZE Medium"}},
      {"a short line is the manufacturer before it is a size",
       concat({labels, {"3M Aura 9322+ FFP3", "M", "3M"}}),
       {"RESPIRATOR 3M Aura 9322+ FFP3", "MANUFACTURER M", "MODEL", "RESPIRATOR STYLE",
        "RESPIRATOR SIZE", "3M"}},
      {"second pass: the first line with a digit after the table begins",
       concat(
           {labels,
            {"3M 8822", "Aura", "NORMAL BREATHING", "60", "FIT FACTOR", "Mask P3 1234", "Large"}}),
       {"RESPIRATOR Mask P3 1234", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE",
        "RESPIRATOR SIZE SIZE_PLACEHOLDER", "3M 8822", "Aura", "NORMAL BREATHING", "60",
        "FIT FACTOR"}},
      {"a label without its bare line collects nothing",
       {"RESPIRATOR", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE", "x", "Moldex 7002 Half",
        "Medium"},
       {"RESPIRATOR Moldex 7002 Half", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE", "x", "Medium"}},
      {"values beyond the nine-line window stay",
       concat({labels, {"JSP Force 8", "a", "b", "c", "d", "e", "f", "g", "h", "i", "Small"}}),
       concat({{"RESPIRATOR JSP Force 8", "MANUFACTURER a", "MODEL", "RESPIRATOR STYLE",
                "RESPIRATOR SIZE"},
               {"b", "c", "d", "e", "f", "g", "h", "i", "Small"}})},
      {"a later bare RESPIRATOR line outside the window stays",
       concat({labels, {"Honeywell 5500 Half"}, Lines(9, "PROTOCOL OSHA"), {"RESPIRATOR"}}),
       concat({{"RESPIRATOR Honeywell 5500 Half"},
               Lines(labels.begin() + 1, labels.end()),
               Lines(9, "PROTOCOL OSHA"),
               {"RESPIRATOR"}})},
      {"a line naming a respirator inside the window is the style",
       concat({labels, {"Honeywell 5500 Half", "PROTOCOL OSHA", "Respirator"}}),
       {"RESPIRATOR Honeywell 5500 Half", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE Respirator",
        "RESPIRATOR SIZE", "PROTOCOL OSHA"}},
  };
  for (const auto& c : cases) {
    // The cases are const, so the expected lines are adjusted in a copy.
    Lines expected = c.out;
    for (auto& line : expected) {
      if (line == "RESPIRATOR SIZE SIZE_PLACEHOLDER") line = "RESPIRATOR SIZE Large";
    }
    EXPECT_EQ(reconstruct_respirator_block(join(c.in)), join(expected)) << c.name;
  }
}

TEST(RespiratorBlock, SectionsWithoutAPairingComeBackByteForByte) {
  // In the second case the value stands four lines below RESPIRATOR, because one label is absent,
  // and the fifth line down holds nothing. Final line feeds and carriage returns must survive
  // here.
  const std::string cases[] = {
      "RESPIRATOR 3M 1863\r\nMANUFACTURER 3M\r\n",  // no bare RESPIRATOR line
      "RESPIRATOR\nMANUFACTURER\nMODEL\nRESPIRATOR STYLE\n3M Aura FFP3\n",  // nothing at R + 5
      "RESPIRATOR\na\nb\nc\nd\n3M 8822\nAura\n",  // no brand word, no exercise line
      "",
  };
  for (const auto& section : cases)
    EXPECT_EQ(reconstruct_respirator_block(section), section) << section;
}

TEST(RespiratorBlock, RebuildDropsCarriageReturnsAndTheFinalLineFeed) {
  // The value is found by its distance, five lines below the bare RESPIRATOR, even though the four
  // lines between are not labels; those stay in their order beneath it.
  EXPECT_EQ(reconstruct_respirator_block(
                "A\r\nRESPIRATOR\r\n1\r\n2\r\n3\r\n4\r\nMoldex 2200 FFP2\r\nEND\r\n"),
            "A\nRESPIRATOR Moldex 2200 FFP2\n1\n2\n3\n4\nEND");
}

TEST(OcrRepair, ChainOnAColumnWiseReport) {
  // Five exercise labels and the FIT FACTOR header are misread here, so they must be mended by the
  // time the columns are paired, or too few labels would be found. The two dates stand below both
  // of their labels and are paired in order.
  const std::string ocr = join(concat({
      {"FIT TEST REPORT", "D NUMBER 4711", "AST NAME Diaz", "EST DATE", "OUE DATE",
       "03/14/2024 10-30", "03/14/2025", "RESPIRATOR", "ANUFACTURER", "MODEL", "RESPIRATOR STYLE",
       "RESPIRATOR SIZE", "3M Aura 9322+ FFP3", "3N", "Medium", "9322A", "FFP3 Disposable",
       "EXERCISE"},
      {"normal breathino", "DEFP BREATHING", "HFAD SIDE TO SIDE", "HEAD UIP AND DOWN",
       "ALK OUT LOUD", "BENDING OVER", "NORMAL BREATHING"},
      {"DURATION (SECS)", "60", "60", "6O", "60", "60", "60", "60"},
      {"EIT FACTOR", "12O", "130", "140", "15O", "160", "17O", "1OO"},
      {"PASS", "Yes", "ycs", "Yes", "Yes", "Yes", "FAIL", "Yes"},
      {"Overall", "150 Pass"},
  }));
  // The cell rules show up in the rows: the duration "6O" gives 6, the fit factor "1OO" gives 100,
  // "ycs" gives Yes and "FAIL" gives No. "Overall" becomes OVERALL FF, and its value stays on its
  // own line.
  const std::string expected = join({
      "FIT TEST REPORT",
      "ID NUMBER 4711",
      "LAST NAME Diaz",
      "TEST DATE 03/14/2024 10:30",
      "DUE DATE 03/14/2025",
      "RESPIRATOR 3M Aura 9322+ FFP3",
      "MANUFACTURER 3M",
      "MODEL 9322A",
      "RESPIRATOR STYLE FFP3 Disposable",
      "RESPIRATOR SIZE Medium",
      "EXERCISE",
      "NORMAL BREATHING 60 120 Yes",
      "DEEP BREATHING 60 130 Yes",
      "HEAD SIDE TO SIDE 6 140 Yes",
      "HEAD UP AND DOWN 60 150 Yes",
      "TALK OUT LOUD 60 160 Yes",
      "BENDING OVER 60 170 No",
      "NORMAL BREATHING 60 100 Yes",
      "OVERALL FF",
      "150 Pass",
  });
  EXPECT_EQ(clean_ocr_text(ocr), expected);
}
