// Dust and smear that OCR reads into values: taken out where nothing printed can stand, kept
// where a full stop or dash may be printed, and never a reason for a row to take another's values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/ocr_repair/ocr_repair.h"
#include "extractor/parser/parser.h"

using namespace sealbook;

TEST(OcrValueSpecks, MarksBesideValuesGoWhereTheFieldCannotHoldThem) {
  struct Case {
    std::string read, cleared;
  };
  const Case cases[] = {
      // Exercise rows and the overall line: numbers and pass marks only.
      {"NORMAL BREATHING  60.  200.  Y.", "NORMAL BREATHING  60  200  Y."},
      {"NORMAL BREATHING  60 \u2014 200  Y", "NORMAL BREATHING  60 200  Y"},
      {"DEEP BREATHING  60  185 -  Y", "DEEP BREATHING  60  185  Y"},
      {"HEAD SIDE TO SIDE  60.,  210-  Y", "HEAD SIDE TO SIDE  60  210  Y"},
      {"head up and down . 60  190  Y", "head up and down 60  190  Y"},
      {"OVERALL FIT FACTOR  198.  Y.", "OVERALL FIT FACTOR  198  Y."},
      {"  TALK OUT LOUD  60  175  Y", "  TALK OUT LOUD  60  175  Y"},
      {"BENDING OVER  6O.  220  Y", "BENDING OVER  6O.  220  Y"},  // no number: as read
      {"BENDING OVER  60...  220  Y", "BENDING OVER  60...  220  Y"},
      // Values whose fields read nothing with a mark behind them.
      {"LOCATION  PLANT 7.  HEAD WEAR  NONE.", "LOCATION  PLANT 7  HEAD WEAR  NONE."},
      {"MODEL  7002.", "MODEL  7002"},
      {"MODEL 7002 .", "MODEL 7002"},
      {"MASK STYLE  HALF FACE.  APPROVAL  TC-84A-0001.",
       "MASK STYLE  HALF FACE  APPROVAL  TC-84A-0001."},
      {"MASK SIZE  MIL.  EFFICIENCY <99% N.", "MASK SIZE  M/L  EFFICIENCY <99% N."},
      {"RESPIRATOR SIZE S/M,", "RESPIRATOR SIZE S/M"},
      // A slash read as strokes between two size letters.
      {"MASK SIZE  MI/L  EFFICIENCY", "MASK SIZE  M/L  EFFICIENCY"},
      {"MASK SIZE  MiIL", "MASK SIZE  M/L"},
      {"RESPIRATOR SIZE S|M", "RESPIRATOR SIZE S/M"},
      {"MASK SIZE  ML", "MASK SIZE  ML"},
      {"MASK SIZE  MIIIIL", "MASK SIZE  MIIIIL"},
      {"MASK SIZE  LIM", "MASK SIZE  LIM"},
      {"MODEL  MIL", "MODEL  MIL"},
      // A full stop or dash that may be printed stays.
      {"COMPANY  ACME CORP.  EYEWEAR  NO.", "COMPANY  ACME CORP.  EYEWEAR  NO."},
      {"RESPIRATOR  3M 6000 -  PROTOCOL  OSHA FAST.",
       "RESPIRATOR  3M 6000 -  PROTOCOL  OSHA FAST."},
      {"APPROVAL  TC-84A-0001.", "APPROVAL  TC-84A-0001."},
      {"NOTE  60. 200.", "NOTE  60. 200."},
      {"MODEL", "MODEL"},
      {"MODEL ", "MODEL "},
      {"MODEL  LOCATION 7.  MASK SIZE  M/L .", "MODEL  LOCATION 7  MASK SIZE  M/L"},
      // A value one blank from the next label ends before it; that cell keeps its own marks.
      {"LOCATION PLANT 7 COMPANY ACME CORP.", "LOCATION PLANT 7  COMPANY ACME CORP."},
      {"MASK SIZE M/L APPROVAL TC-84A-0008-", "MASK SIZE M/L  APPROVAL TC-84A-0008-"},
      // A smear's dash between a value and the next label goes with the value's marks.
      {"LOCATION  SITE 1 - HEAD WEAR  NONE", "LOCATION  SITE 1  HEAD WEAR  NONE"},
      {"MASK SIZE  MEDIUM — EFFICIENCY <99%  N", "MASK SIZE  MEDIUM  EFFICIENCY <99%  N"},
      {"MODEL  7002 - MASK STYLE HALF", "MODEL  7002  MASK STYLE HALF"},
      {"LOCATION  NOTEWORTHY HALL  HEAD WEAR", "LOCATION  NOTEWORTHY HALL  HEAD WEAR"},
      {"LOCATION  ", "LOCATION  "},
      {"HEAD \u017FIDE TO SIDE  60.  210  Y", "HEAD \u017FIDE TO SIDE  60.  210  Y"},
      {"", ""},
      // Line ends stay as they were.
      {"MODEL  7002.\r\nID NUMBER 1\n", "MODEL  7002\r\nID NUMBER 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(clear_value_specks(c.read), c.cleared) << c.read;
}

// OCR texts of one report page, laid out as the page OCR lays cells out (two blanks between
// cells), through the repair and the parse: each exercise row takes its own line's values or
// none, never the next row's; the respirator values keep their value with dust beside them.
TEST(OcrValueSpecks, ARowReadsItsOwnLineOrNothing) {
  auto page = [](const std::string& first_row, const std::string& model) {
    const std::string head =
        "FIT TEST REPORT\n"
        "ID NUMBER  12345.  MASK  NONE\n"
        "LAST NAME  SMITH\n"
        "FIRST NAME  JOHN  FILTER  P100\n"
        "LOCATION  PLANT 7.  HEAD WEAR  NONE\n"
        "TEST DATE  15/03/2024  PORTACOUNT S/N 80301234\n"
        "RESPIRATOR  MOLDEX 7002 HALF MASK  PROTOCOL  OSHA FAST\n"
        "MODEL  ";
    const std::string middle =
        "\n"
        "MASK SIZE  MIL.  EFFICIENCY <99% N\n"
        "EXERCISE  DURATION sec)  FIT FACTOR  PASS\n";
    const std::string tail =
        "\n"
        "DEEP BREATHING  60  185  Y\n"
        "HEAD SIDE TO SIDE  60  210  Y\n"
        "HEAD UP AND DOWN  60  190  Y\n"
        "TALK OUT LOUD  60  175  Y\n"
        "BENDING OVER  60  220  Y\n"
        "NORMAL BREATHING  60  260  Y\n"
        "OVERALL FIT FACTOR  198  Y\n";
    return head + model + middle + first_row + tail;
  };
  using Row = std::vector<std::string>;
  const Row kOwn = {"60", "200", "Y"}, kEmpty = {"", "", ""}, kSeventh = {"60", "260", "Y"};
  struct Case {
    std::string first_row;
    Row first;
  };
  const Case cases[] = {
      {"NORMAL BREATHING  60.  200.  Y.", kOwn},
      {"NORMAL BREATHING  60 - 200  Y", kOwn},
      {"NORMAL BREATHING  60 \u2014 200  Y", kOwn},
      {"NORMAL BREATHING . 60  200 _  Y", kOwn},
      {"NORMAL BREATHING  6O.  2OO.  Y", kEmpty},    // unreadable: empty, not the last row's
      {"NORMAL BREATHING  60 ~~~~ 200  Y", kEmpty},  // a rule, not a speck
      {"NORMAL BREATHING", kEmpty},
  };
  for (const auto& c : cases) {
    for (const std::string model : {"7002.", "7002 ."}) {
      const std::string text = clean_ocr_text(page(c.first_row, model));
      auto parsed = parse_report_text(text);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message() << "\n" << text;
      const FitTestRecord& r = *parsed;
      EXPECT_EQ((Row{r.normal_breathing_1_duration, r.normal_breathing_1_fit_factor,
                     r.normal_breathing_1_pass}),
                c.first)
          << text;
      EXPECT_EQ((Row{r.normal_breathing_2_duration, r.normal_breathing_2_fit_factor,
                     r.normal_breathing_2_pass}),
                kSeventh)
          << text;
      EXPECT_EQ(r.deep_breathing_fit_factor, "185");
      EXPECT_EQ(r.location, "PLANT 7");
      EXPECT_EQ(r.model, "7002");
      EXPECT_EQ(r.mask_size, "M/L");
      EXPECT_EQ(r.overall_pass, "Y");
    }
  }
}
