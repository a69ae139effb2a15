// Scans of values that the program's own OCR steps once broke where the recogniser's plain
// reading was right: a digit re-read as a mark, a printed full stop or comma taken for dust, a
// smear between two cells, a "<" far from its label. Each page is read with every step on and
// with every step off; the scan must read every field as the same page's text layer, and never
// worse than the plain reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "engine/pdfium_loader.h"
#include "extractor/ocr_repair/ocr_repair.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"

using namespace sealbook;

// Tesseract's dictionary loader leaks the word graphs of each OCR engine (a library-internal
// cache); only that is exempt from the leak check of this executable.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tesseract::DawgLoader::Load\nleak:tesseract::SquishedDawg::read_squished_dawg\n";
}

namespace {

using fixtures::FixturePage;
using fixtures::ReportFace;

// The repaired text of the scan at `path`, every page recognised and laid out with `steps`.
std::string scan_text(const std::string& path, pdf_reader::OcrEngine& engine,
                      const pdf_reader::OcrSteps& steps, const OcrRepairSteps& repair) {
  auto loaded = pdf_reader::load_pdfium_from({"", {SEALBOOK_TEST_PDFIUM}});
  if (auto* why = std::get_if<std::string>(&loaded)) {
    ADD_FAILURE() << *why;
    return {};
  }
  auto opened = pdf_reader::PdfiumDocument::open(*std::get<pdf_reader::PdfiumHandle>(loaded), path);
  if (auto* why = std::get_if<std::string>(&opened)) {
    ADD_FAILURE() << *why;
    return {};
  }
  const auto& doc = *std::get<std::unique_ptr<pdf_reader::PdfiumDocument>>(opened);
  std::string joined;
  for (int i = 0; i < doc.page_count(); ++i) {
    auto rendered = pdf_reader::render_for_ocr(doc, i);
    if (!std::holds_alternative<pdf_reader::OcrImage>(rendered)) {
      ADD_FAILURE() << path << ": page " << i << " did not render";
      return {};
    }
    const auto& image = std::get<pdf_reader::OcrImage>(rendered);
    auto page =
        pdf_reader::recognise_page(engine, image.rgb.data(), image.width, image.height, steps);
    if (!page.ok()) {
      ADD_FAILURE() << page.error();
      return {};
    }
    const std::string text = pdf_reader::lay_out_page(page.value(), steps);
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return clean_ocr_text(joined, repair);
}

FitTestRecord parsed(const std::string& text) {
  auto record = parse_report_text(text);
  return record.ok() ? *record : FitTestRecord{};
}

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
  test::TempDir dir;
  pdf_reader::OcrEngineCell cell(pdf_reader::embedded_ocr_model(),
                                 pdf_reader::embedded_ocr_model_size());
  testing::internal::CaptureStderr();
  auto got = cell.get();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<pdf_reader::OcrEngine*>(got));
  auto& engine = *std::get<pdf_reader::OcrEngine*>(got);
  const bool show = std::getenv("SEALBOOK_SHOW_OCR") != nullptr;
  int k = 0;
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixturePage page = c.page;
    const std::string stem = dir.file("case-" + std::to_string(k++));
    std::string error;
    page.render = fixtures::ReportRender::TextLayer;
    ASSERT_TRUE(fixtures::write_pdf(stem + "-text.pdf", {page}, &error)) << error;
    page.render = fixtures::ReportRender::Scan;
    ASSERT_TRUE(fixtures::write_pdf(stem + "-scan.pdf", {page}, &error)) << error;
    testing::internal::CaptureStderr();
    auto layer_text = pdf_reader::extract_pdf_text(stem + "-text.pdf");
    const std::string full_text =
        scan_text(stem + "-scan.pdf", engine, pdf_reader::OcrSteps{}, OcrRepairSteps{});
    const std::string plain_text =
        scan_text(stem + "-scan.pdf", engine, pdf_reader::OcrSteps::none(), {false, false});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(layer_text.ok()) << layer_text.error().message();
    const FitTestRecord layer = parsed(*layer_text);
    const FitTestRecord full = parsed(full_text), plain = parsed(plain_text);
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
      std::cout << c.name << "\n--- all steps\n" << full_text << "--- plain\n" << plain_text;
  }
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
