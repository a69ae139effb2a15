/*
 * Checks the text repairs on short literal strings, with no page drawn and no OCR run. It goes
 * from the narrowest step to the widest: one fix-up alone, the fix-ups in running order, the cut
 * of a text into report sections, and the cleaning that joins the sections again. Many table rows
 * expect their input back unchanged, which fixes what a repair must leave alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/ocr_repair/ocr_repair.h"

using namespace sealbook;

TEST(OcrFixups, EachFixupHitsItsMisreadingAndLeavesTheRest) {
  struct Case {
    // The loop subtracts 1 to get the index that apply_ocr_fixup takes, so 1 becomes 0. A 0 here
    // would wrap to a huge size_t.
    int fixup;  // 1-based, in running order
    std::string in, out;
  };
  // Each fix-up keeps its own strictness, so rows don't carry over from one to another. Fix-up 1
  // works at the start of a later line too but leaves small letters, while 6 takes mixed case and
  // writes capitals. Fix-up 20 also joins a time from the next line with one blank, and 22 moves
  // dates only when both are there: with "none" in the second place the text stays as it was.
  const Case cases[] = {
      {1, "D NUMBER 123", "ID NUMBER 123"},
      {1, "x\nDD NUMBER 123", "x\nID NUMBER 123"},
      {1, "ID NUMBER 123", "ID NUMBER 123"},
      {1, "d number 123", "d number 123"},
      {1, "D NUMBERS", "D NUMBERS"},
      {2, "AST NAME Diaz", "LAST NAME Diaz"},
      {2, "LAST NAME Diaz", "LAST NAME Diaz"},
      {3, "EST DATE 01/02/2024", "TEST DATE 01/02/2024"},
      {3, "est date", "est date"},
      {4, "OCATION Bay 4", "LOCATION Bay 4"},
      {4, "LOCATION Bay 4", "LOCATION Bay 4"},
      {5, "ANUFACTURER 3M", "MANUFACTURER 3M"},
      {5, " ANUFACTURER 3M", " ANUFACTURER 3M"},
      {6, "DEFP BREATHING 60", "DEEP BREATHING 60"},
      {6, "dfep breathing\nDe Ep Breathing", "DEEP BREATHING\nDEEP BREATHING"},
      {6, "DEEP BREATHING 60", "DEEP BREATHING 60"},
      {7, "Head uip and down", "HEAD UP AND DOWN"},
      {7, "HEAD UP AND DOWN", "HEAD UP AND DOWN"},
      {8, "hfad side to side 60", "HEAD SIDE TO SIDE 60"},
      {8, "HEAD SIDE TO SIDE", "HEAD SIDE TO SIDE"},
      {9, "ALK OUT LOUD", "TALK OUT LOUD"},
      {9, "alk out loud", "alk out loud"},
      {10, "Talk Ouit Loud", "TALK OUT LOUD"},
      {10, "TALK OUT LOUD", "TALK OUT LOUD"},
      {11, "normal breathing 2", "NORMAL BREATHING 2"},
      {11, "NORMAL BREATHINO", "NORMAL BREATHING"},
      {11, "NORMAL BREATHIN", "NORMAL BREATHIN"},
      {12, "EIT FACTOR", "FIT FACTOR"},
      {12, "FIT FACTOR", "FIT FACTOR"},
      {13, "DURATION (SECS)", "DURATION (sec)"},
      {13, "Duration (seconds) x", "DURATION (sec) x"},
      {13, "DURATION (sec\nNORMAL BREATHING\n60)",
       "DURATION (sec\nNORMAL BREATHING\n60)"},  // stays on its line
      {13, "DURATION (min)", "DURATION (min)"},
      {14, "OVERALL FE 120", "OVERALL FF 120"},
      {14, "OVERALL FIT FACTOR\nOVERALL F 120\nOVERALL FF",
       "OVERALL FIT FACTOR\nOVERALL F 120\nOVERALL FF"},
      {15, "OVERALL F\nx", "OVERALL FF\nx"},
      {15, "OVERALL F 120", "OVERALL F 120"},
      {16, "Overall\nOVERALL E", "OVERALL FF\nOVERALL FF"},
      {16, "OVERALL X", "OVERALL X"},
      {17, "PORTACOUNT SIN 8030", "PORTACOUNT S/N 8030"},
      {17, "PORTACOUNT SINGLE", "PORTACOUNT SINGLE"},
      {18, "no5 companion technology", "N95-COMPANION technology"},
      {18, "N05-Companions", "N95-COMPANION"},
      {18, "N95 COMPANION", "N95 COMPANION"},
      {19, "N95 Companions", "N95-COMPANION"},
      {19, "N95 COMPANION\u2122 Yes", "N95-COMPANION\u2122 Yes"},
      {19, "N95COMPANION", "N95COMPANION"},
      {20, "03/14/2024 10-30", "03/14/2024 10:30"},
      {20, "03/14/2024\n09'5", "03/14/2024 09:5"},
      {20, "03/14/2024 10\"3 and 01/01/2025  11?45", "03/14/2024 10:3 and 01/01/2025 11:45"},
      {20, "03/14/2024 10:30", "03/14/2024 10:30"},
      {21, "OUE DATE 01/02/2025", "DUE DATE 01/02/2025"},
      {21, "ROUE DATE", "ROUE DATE"},
      {22, "TEST DATE\nDUE DATE\n03/14/2024 10:30\n03/14/2025",
       "TEST DATE 03/14/2024 10:30\nDUE DATE 03/14/2025"},
      {22, "TEST DATE  \n\nDUE DATE\n03/14/2024\n03/14/2025 x\nrest",
       "TEST DATE 03/14/2024\nDUE DATE 03/14/2025 x\nrest"},
      {22, "TEST DATE\nDUE DATE\n03/14/2024\nnone", "TEST DATE\nDUE DATE\n03/14/2024\nnone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_ocr_fixup(static_cast<size_t>(c.fixup - 1), c.in), c.out)
        << "fix-up " << c.fixup << ": " << c.in;
  }
}

// The first text needs four fix-ups in turn: 3 restores TEST DATE, 20 makes 10-30 into 10:30, 21
// restores DUE DATE, and 22 then sets each date beside its label.
TEST(OcrFixups, LaterFixupsSeeWhatEarlierOnesRestored) {
  EXPECT_EQ(apply_ocr_fixups("EST DATE\nOUE DATE\n03/14/2024 10-30\n03/14/2025"),
            "TEST DATE 03/14/2024 10:30\nDUE DATE 03/14/2025");
  EXPECT_EQ(apply_ocr_fixups(""), "");
  EXPECT_EQ(apply_ocr_fixups("NO5 COMPANION No"), "N95-COMPANION No");
}

// A cut needs at least two titles; with one, the text before it stays in the same section. Pieces
// keep their blanks and line feeds, and only a blank lead before the first title is lost, a
// no-break space counting as blank. Empty text gives one empty section, not none.
TEST(OcrSections, CutAtTheExactTitle) {
  using S = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    S sections;
  };
  const Case cases[] = {
      {"empty", "", {""}},
      {"no title", "ID NUMBER 1", {"ID NUMBER 1"}},
      {"one title keeps the text before it",
       "scan 1\nFIT TEST REPORT\nA",
       {"scan 1\nFIT TEST REPORT\nA"}},
      {"small letters do not cut",
       "fit test report\nfit test report\nx",
       {"fit test report\nfit test report\nx"}},
      {"two titles, first at the start",
       "FIT TEST REPORT\nA\nFIT TEST REPORT\nB",
       {"FIT TEST REPORT\nA\n", "FIT TEST REPORT\nB"}},
      {"text before the first title is its own section",
       "head\nFIT TEST REPORT a FIT TEST REPORT b",
       {"head\n", "FIT TEST REPORT a ", "FIT TEST REPORT b"}},
      {"blank text before the first title is dropped",
       " \n\u00A0FIT TEST REPORT a FIT TEST REPORT",
       {"FIT TEST REPORT a ", "FIT TEST REPORT"}},
      {"three titles, empty pieces kept",
       "FIT TEST REPORTFIT TEST REPORTxFIT TEST REPORT",
       {"FIT TEST REPORT", "FIT TEST REPORTx", "FIT TEST REPORT"}},
  };
  // Whole vectors are compared, so the number and order of sections count as well as their text.
  for (const auto& c : cases) EXPECT_EQ(split_report_sections(c.text), c.sections) << c.name;
}

TEST(OcrSections, CleanedSectionsAreJoinedWithOneLineFeed) {
  // The first section already ends in a line feed, so the one added by the join leaves an empty
  // line between the reports.
  EXPECT_EQ(clean_ocr_text("FIT TEST REPORT\nA\nFIT TEST REPORT\nB\n"),
            "FIT TEST REPORT\nA\n\nFIT TEST REPORT\nB\n");
  EXPECT_EQ(clean_ocr_text(""), "");
  EXPECT_EQ(clean_ocr_text("one\r\nFIT TEST REPORT\r\n"),
            "one\r\nFIT TEST REPORT\r\n");  // nothing to rebuild
}
