// Scans of values that the program's own OCR steps once broke where the recogniser's plain
// reading was right: a digit re-read as a mark, a printed full stop or comma taken for dust, a
// smear between two cells, a "<" far from its label. Each page is read with every step on and
// with every step off; the scan must read every field as the same page's text layer, and never
// worse than the plain reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "extractor/scan_reading.h"
#include "fixtures/random_report.h"
#include "fixtures/report_pdf.h"

using namespace sealbook;

// Tesseract's dictionary loader leaks the word graphs of each OCR engine (a library-internal
// cache); only that is exempt from the leak check of this executable.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tesseract::DawgLoader::Load\nleak:tesseract::SquishedDawg::read_squished_dawg\n";
}

namespace {

using fixtures::FixturePage;
using fixtures::ReportFace;

struct StepCase {
  std::string name;
  FixturePage page;
  // Fields that must read as printed in the text layer, the fixture's own check.
  std::vector<std::pair<std::string FitTestRecord::*, std::string>> printed;
  // Fields the scan must read as the text layer does even where the plain reading did not.
  std::vector<std::string FitTestRecord::*> mended = {};
};

// Every field of each case's scan, read with every step on, is the text layer's wherever the
// plain reading (every step off) got it right; where that misread, the steps leave its reading
// or an empty field. Failures name the case, the field and the three readings.
void expect_steps_keep_what_the_page_shows(const std::vector<StepCase>& cases) {
  const auto readings = scan_reading::read_pages(
      cases.size(), [&](size_t k) { return cases[k].page; },
      {scan_reading::all_steps(), scan_reading::plain_steps()}, 2);
  const bool show = std::getenv("SEALBOOK_SHOW_OCR") != nullptr;
  for (size_t k = 0; k < cases.size(); ++k) {
    const StepCase& c = cases[k];
    const scan_reading::PageReading& r = readings[k];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    ASSERT_TRUE(r.text_layer_error.empty()) << r.text_layer_error;
    const FitTestRecord &layer = r.text_layer, &full = r.scans[0], &plain = r.scans[1];
    for (const auto& [field, value] : c.printed) EXPECT_EQ(layer.*field, value) << "text layer";
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      const auto field = kRecordDataFields[i];
      const std::string &want = layer.*field, &got = full.*field, &plain_got = plain.*field;
      if (got == want) continue;
      // What the plain reading got right stays right; where it misread, the steps may leave its
      // reading or nothing, never another value.
      const bool must_mend = std::find(c.mended.begin(), c.mended.end(), field) != c.mended.end();
      const bool kept_misread =
          !must_mend && plain_got != want && (got == plain_got || got.empty());
      EXPECT_TRUE(kept_misread) << kRecordDataFieldNames[i] << ": \"" << got
                                << "\", plain reading \"" << plain_got << "\", text layer \""
                                << want << "\"";
      if (kept_misread)
        std::cout << "[ misread  ] " << c.name << " " << kRecordDataFieldNames[i] << ": \"" << got
                  << "\", text layer \"" << want << "\"\n";
    }
    if (show)
      std::cout << c.name << "\n--- all steps\n"
                << r.scan_texts[0] << "--- plain\n"
                << r.scan_texts[1];
  }
}

StepCase random_case(uint64_t seed) {
  return StepCase{
      "random page " + std::to_string(seed), fixtures::random_report_page(seed), {}, {}};
}

StepCase sample_case(std::string name) {
  StepCase c{std::move(name), {}, {}, {}};
  c.page.record = fixtures::sample_record();
  return c;
}

}  // namespace

// A digit that the recogniser is unsure of stays a digit: SITE 1 was re-read "SITE {".
TEST(OcrStepCases, AnUnsureDigitIsNeverReadAgainAsAMark) {
  std::vector<StepCase> cases;
  for (double dpi : {200.0, 300.0}) {
    StepCase c = sample_case("SITE 1 at " + std::to_string(static_cast<int>(dpi)) + " dpi");
    c.page.record.location = "SITE 1";
    c.page.scan_dpi = dpi;
    c.printed = {{&FitTestRecord::location, "SITE 1"}};
    cases.push_back(std::move(c));
  }
  expect_steps_keep_what_the_page_shows(cases);
}

// A full stop or comma printed right after a letter is the value's own, in every face.
TEST(OcrStepCases, APrintedFullStopOrCommaStays) {
  const char* const kCompanies[] = {"BIG, CO.", "NORTH-WEST CO.", "A/B - C&D LTD.", "ACME INC."};
  std::vector<StepCase> cases;
  int n = 0;
  for (ReportFace face :
       {ReportFace::Sans, ReportFace::Serif, ReportFace::SansBold, ReportFace::Mono}) {
    StepCase c = sample_case("face " + std::to_string(static_cast<int>(face)));
    c.page.face = face;
    c.page.record.company = kCompanies[n++ % std::size(kCompanies)];
    c.page.record.respirator = "3M 6000 SER. B";
    c.printed = {{&FitTestRecord::company, c.page.record.company},
                 {&FitTestRecord::respirator, "3M 6000 SER. B"}};
    cases.push_back(std::move(c));
  }
  // A bold serif comma is barely taller than wide and hangs well below the line.
  StepCase bold = sample_case("bold serif comma");
  bold.page.face = ReportFace::SerifBold;
  bold.page.text_size_pt = 10.5;
  bold.page.record.company = "RIVERSIDE FOUNDRY, LLC";
  bold.printed = {{&FitTestRecord::company, "RIVERSIDE FOUNDRY, LLC"}};
  cases.push_back(std::move(bold));
  // Random pages: a light 8-pt ST. whose stop the recogniser boxed inside its T, a Courier J.B.
  // whose first stop stands mid-cell, half a letter from the letters either side, and a bold
  // 8-pt 99% whose % lay inside a 9 boxed over the whole word.
  for (uint64_t seed : {1117, 1282, 1211}) cases.push_back(random_case(seed));
  expect_steps_keep_what_the_page_shows(cases);
}

// A word read again alone keeps the line's letters and their case (WEI re-read WEL, LI re-read
// Lh, CO. re-read co.).
TEST(OcrStepCases, AWordReadAgainKeepsItsLetters) {
  std::vector<StepCase> cases;
  for (uint64_t seed : {1191, 1378, 1457}) cases.push_back(random_case(seed));
  expect_steps_keep_what_the_page_shows(cases);
}

// Dust cleared from the page changes no reading but that of the words beside it. Random pages:
// cleared whole, a page read a pass mark Y four rows below the nearest speck "1", another a
// hyphen apart from N95 and COMPANION, a third J.B. as ").B."; read again alone, a dusty line
// read a Y far from its dust as W, a line box cut into the rows above and below read them in
// its place ("MODEL 8210" lost), and two words read again as one lost their blank ("SER. B").
TEST(OcrStepCases, DustClearedChangesOnlyTheWordsBesideIt) {
  std::vector<StepCase> cases;
  for (uint64_t seed : {1136, 1074, 1451, 1159, 1262, 1066}) cases.push_back(random_case(seed));
  // A sliver of smear beside "30." that the page's reading left out, read again as a digit
  // ("30 6 77"), emptied the row the dust's clearing otherwise mends.
  StepCase sliver = random_case(1317);
  sliver.mended = {&FitTestRecord::normal_breathing_1_duration,
                   &FitTestRecord::normal_breathing_1_fit_factor,
                   &FitTestRecord::normal_breathing_1_pass};
  cases.push_back(std::move(sliver));
  expect_steps_keep_what_the_page_shows(cases);
}

// A bar of smear in a wide gap between a value and the next label is no dash that joins them.
TEST(OcrStepCases, ASmearBetweenTwoCellsJoinsNeither) {
  std::vector<StepCase> cases;
  for (double gap : {13.0, 16.0, 20.0}) {
    for (double length : {2.4, 6.0}) {
      StepCase c = sample_case("smear " + std::to_string(length) + " pt in a " +
                               std::to_string(gap) + " pt gap");
      for (const char* row : {"COMPANY", "LOCATION", "RESPIRATOR", "MODEL", "MASK SIZE"}) {
        // Nearer than that the text layer itself reads the size and the next label as one cell.
        if (gap >= 16 || std::string_view(row) != "MASK SIZE")
          c.page.gap_smears.push_back({row, 1, gap, length, 0.7});
      }
      c.page.record.respirator = "3M 6000";
      c.page.record.location = "EAST DEPOT";  // SITE 1 beside a near cell is read SITE1
      // A dash may stay at the end of a company or a respirator; the cells beside it read.
      c.mended = {&FitTestRecord::location, &FitTestRecord::model, &FitTestRecord::mask_size};
      cases.push_back(std::move(c));
    }
  }
  expect_steps_keep_what_the_page_shows(cases);
}

// "<" far right of EFFICIENCY still belongs to the label.
TEST(OcrStepCases, ALessThanSignAfterAWideBlankStays) {
  std::vector<StepCase> cases;
  for (const char* label :
       {"EFFICIENCY                  < 99%", "EFFICIENCY                        < 99%",
        "EFFICIENCY              <              99%", "EFFICIENCY                    <99%"}) {
    StepCase c = sample_case(label);
    c.page.efficiency_label = label;
    c.page.record.efficiency_99_percent = "True";
    c.printed = {{&FitTestRecord::efficiency_99_percent, "Y"}};
    cases.push_back(std::move(c));
  }
  expect_steps_keep_what_the_page_shows(cases);
}

// A note that names an exercise is no row of the table, in a scan as in the text layer.
TEST(OcrStepCases, ANoteNamingAnExerciseIsNoRow) {
  std::vector<StepCase> cases;
  for (const char* note : {"NORMAL BREATHING CHECKED TWICE", "RETEST IN DEEP BREATHING",
                           "TALK OUT LOUD WAS SKIPPED"}) {
    StepCase c = sample_case(note);
    c.page.record.note = note;
    c.printed = {{&FitTestRecord::note, note},
                 {&FitTestRecord::normal_breathing_1_fit_factor, "200"},
                 {&FitTestRecord::deep_breathing_fit_factor, "185"},
                 {&FitTestRecord::talk_out_loud_fit_factor, "175"},
                 {&FitTestRecord::normal_breathing_2_fit_factor, "205"}};
    for (const ExerciseFields& e : kRecordExercises)
      c.mended.insert(c.mended.end(), {e.duration, e.fit_factor, e.pass});
    cases.push_back(std::move(c));
  }
  expect_steps_keep_what_the_page_shows(cases);
}
