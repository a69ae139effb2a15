// The report fixtures that only OCR can read, through the whole chain and the parser; and the
// raw Tesseract text of each, to see which repairs it needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "engine/pdfium_loader.h"
#include "extractor/ocr_repair/ocr_repair.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"

using namespace sealbook;

// Tesseract's dictionary loader leaks the word graphs of the process's one OCR engine (a
// library-internal cache); only that is exempt from the leak check of this executable.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tesseract::DawgLoader::Load\nleak:tesseract::SquishedDawg::read_squished_dawg\n";
}

namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sealbook-ocr-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Tesseract's text of every page at 300 dpi, before any repair.
std::string raw_ocr_text(const std::string& path) {
  auto loaded = pdf_reader::load_pdfium_from({"", {SEALBOOK_TEST_PDFIUM}});
  if (auto* why = std::get_if<std::string>(&loaded)) {
    ADD_FAILURE() << *why;
    return {};
  }
  const auto& lib = *std::get<pdf_reader::PdfiumHandle>(loaded);
  auto opened = pdf_reader::PdfiumDocument::open(lib, path);
  if (auto* why = std::get_if<std::string>(&opened)) {
    ADD_FAILURE() << *why;
    return {};
  }
  const auto& doc = *std::get<std::unique_ptr<pdf_reader::PdfiumDocument>>(opened);
  auto cell = pdf_reader::ocr_engine_cell().get();
  auto* engine = std::get<pdf_reader::OcrEngine*>(cell);
  std::string joined;
  for (int i = 0; i < doc.page_count(); ++i) {
    auto rendered = pdf_reader::render_for_ocr(doc, i);
    if (auto* answer = std::get_if<pdf_reader::StepAnswer>(&rendered)) {
      ADD_FAILURE() << "page " << i + 1 << ": " << answer->text;
      break;
    }
    const auto& image = std::get<pdf_reader::OcrImage>(rendered);
    auto text = pdf_reader::recognise_rgb(*engine, image.rgb.data(), image.width, image.height);
    EXPECT_TRUE(text.ok()) << text.error();
    if (!text.ok()) continue;
    if (!joined.empty()) joined += '\n';
    joined += text.value();
  }
  return joined;
}

struct OcrFixture {
  const char* name;
  std::vector<fixtures::FixturePage> pages;
};

std::vector<OcrFixture> ocr_fixtures() {
  using fixtures::FixturePage;
  using fixtures::ReportRender;
  auto report = [](FitTestRecord record, ReportRender render) {
    FixturePage page;
    page.record = std::move(record);
    page.render = render;
    return page;
  };
  FixturePage outlines = report(fixtures::sample_record(), ReportRender::Outlines);
  FixturePage scan = report(fixtures::sample_record(), ReportRender::Scan);
  FixturePage second = report(fixtures::second_sample_record(), ReportRender::Outlines);
  return {{"outlines", {outlines}}, {"scan", {scan}}, {"two reports as outlines", {outlines, second}}};
}

// Reads `page` through the whole chain and the parser drawn with a text layer and drawn as a
// scan (files `stem`-text.pdf and `stem`-scan.pdf in `dir`), and expects every data field of
// the scan's record to be the text layer's, which `text_layer` receives.
void expect_scan_read_as_text_layer(fixtures::FixturePage page, const TempFolder& dir,
                                    const std::string& stem, FitTestRecord& text_layer) {
  std::vector<FitTestRecord> read;
  for (auto render : {fixtures::ReportRender::TextLayer, fixtures::ReportRender::Scan}) {
    page.render = render;
    const std::string path =
        dir.file(stem + (render == fixtures::ReportRender::Scan ? "-scan.pdf" : "-text.pdf"));
    std::string error;
    ASSERT_TRUE(fixtures::write_pdf(path, {page}, &error)) << error;
    testing::internal::CaptureStderr();
    auto text = pdf_reader::extract_pdf_text(path);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto record = parse_report_text(*text);
    ASSERT_TRUE(record.ok()) << record.error().message() << "\n" << *text;
    read.push_back(*record);
  }
  text_layer = read[0];
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    EXPECT_EQ(read[1].*kRecordDataFields[i], read[0].*kRecordDataFields[i])
        << kRecordDataFieldNames[i];
  }
}

}  // namespace

TEST(OcrFixtureChain, OcrOnlyReportsParseThroughTheWholeChain) {
  TempFolder dir;
  for (const auto& fixture : ocr_fixtures()) {
    const std::string path = dir.file(std::string(fixture.name) + ".pdf");
    std::string error;
    ASSERT_TRUE(fixtures::write_pdf(path, fixture.pages, &error)) << error;
    testing::internal::CaptureStderr();
    auto text = pdf_reader::extract_pdf_text(path);
    const std::string chain_lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.ok()) << fixture.name << ": " << text.error().message();
    EXPECT_NE(chain_lines.find("OCR: Processing"), std::string::npos) << fixture.name;

    auto record = parse_report_text(*text);
    ASSERT_TRUE(record.ok()) << fixture.name << ": " << record.error().message() << "\n" << *text;
    const FitTestRecord expected = fixtures::sample_record();
    EXPECT_EQ(record->id_number, expected.id_number) << fixture.name;
    EXPECT_EQ(record->last_name, expected.last_name) << fixture.name;
    EXPECT_EQ(record->first_name, expected.first_name) << fixture.name;
    EXPECT_EQ(record->test_date, "2024-03-15") << fixture.name;
    EXPECT_EQ(record->overall_fit_factor, expected.overall_fit_factor) << fixture.name;
  }
}

TEST(OcrFixtureChain, WhichRepairsFireOnTesseractsText) {
  TempFolder dir;
  for (const auto& fixture : ocr_fixtures()) {
    const std::string path = dir.file(std::string(fixture.name) + ".pdf");
    ASSERT_TRUE(fixtures::write_pdf(path, fixture.pages));
    testing::internal::CaptureStderr();
    const std::string raw = raw_ocr_text(path);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(raw.empty()) << fixture.name;

    std::string text = raw, fired;
    for (size_t i = 0; i < kOcrFixupCount; ++i) {
      std::string next = apply_ocr_fixup(i, text);
      if (next != text) fired += " " + std::to_string(i + 1);
      text = std::move(next);
    }
    std::string rebuilt;
    for (const auto& section : split_report_sections(text)) {
      std::string block = reconstruct_respirator_block(section);
      if (block != section) rebuilt += " respirator-block";
      testing::internal::CaptureStderr();
      if (reconstruct_exercise_table(block) != block) rebuilt += " exercise-table";
      testing::internal::GetCapturedStderr();
    }
    std::cout << "[ fixture  ] " << fixture.name << ": fix-ups fired:" << (fired.empty() ? " none" : fired)
              << "; rebuilt:" << (rebuilt.empty() ? " nothing" : rebuilt) << "; sections "
              << split_report_sections(text).size() << "\n";
    if (std::getenv("SEALBOOK_SHOW_OCR")) std::cout << raw << "\n----\n";
    EXPECT_EQ(clean_ocr_text(raw), pdf_reader::extract_pdf_text(path).value_or("")) << fixture.name;
  }
}

// A mark that stands between the words of one value (SMITH & SONS, EFFICIENCY < 99%) is read
// from a scan as from the same report's text layer: every data field agrees, and the marked
// value is the one printed.
TEST(OcrFixtureChain, MarksBetweenWordsReadAsFromTheTextLayer) {
  struct Case {
    std::string FitTestRecord::*field;
    std::string printed;
    std::string stored;
    std::string efficiency_label = fixtures::kEfficiencyLabel;
  };
  const Case kCases[] = {
      {&FitTestRecord::company, "SMITH & SONS", "SMITH & SONS"},
      {&FitTestRecord::company, "J & J SAFETY", "J & J SAFETY"},
      {&FitTestRecord::company, "ACME \u2014 WEST", "ACME \u2014 WEST"},
      {&FitTestRecord::company, "ACME @ SITE", "ACME @ SITE"},
      {&FitTestRecord::respirator, "3M 6000 & 2091", "3M 6000 & 2091"},
      {&FitTestRecord::protocol, "OSHA & ANSI", "OSHA & ANSI"},
      {&FitTestRecord::efficiency_99_percent, "True", "Y", "EFFICIENCY < 99%"},
      {&FitTestRecord::respirator, "3M 6000 + 2091", "3M 6000 + 2091"},
      {&FitTestRecord::company, "ACME / WEST", "ACME / WEST"},
      {&FitTestRecord::protocol, "OSHA / ANSI", "OSHA / ANSI"},
      {&FitTestRecord::company, "ACME # WEST", "ACME # WEST"},
      {&FitTestRecord::protocol, "OSHA # 2", "OSHA # 2"},
  };
  TempFolder dir;
  int k = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.printed);
    fixtures::FixturePage page;
    page.record = fixtures::sample_record();
    page.record.*c.field = c.printed;
    page.efficiency_label = c.efficiency_label;
    FitTestRecord text_layer;
    ASSERT_NO_FATAL_FAILURE(
        expect_scan_read_as_text_layer(page, dir, "marks-" + std::to_string(k++), text_layer));
    EXPECT_EQ(text_layer.*c.field, c.stored);
  }
}

// Dust of a full stop's size in the middle of a narrow gap between two cells (M/L . EFFICIENCY,
// MODEL . 7002, NORMAL BREATHING . 60) leaves the cells apart: the scan reads every field as
// the same report's text layer does. Cells nearer than 2.5 widths the text layer itself joins.
TEST(OcrFixtureChain, SpecksInNarrowCellGapsReadAsFromTheTextLayer) {
  using Specks = std::vector<std::pair<const char*, size_t>>;  // row, the cell a speck follows
  const Specks kRows = {{"LOCATION", 0},         {"RESPIRATOR", 1},     {"MODEL", 0},
                        {"NORMAL BREATHING", 0}, {"DEEP BREATHING", 1}, {"HEAD SIDE TO SIDE", 2}};
  auto with = [&](std::pair<const char*, size_t> more) {
    Specks all = kRows;
    all.push_back(more);
    return all;
  };
  struct Case {
    double gap_chars;
    Specks specks;
  };
  // A dot 2.5 widths after M/L Tesseract reads into the word (M/L_.) before any layout, so at
  // that gap the mask size's speck stands before M/L.
  const Case kCases[] = {
      {2.5, with({"MASK SIZE", 0})}, {3, with({"MASK SIZE", 1})}, {4, with({"MASK SIZE", 1})}};
  TempFolder dir;
  int k = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gap_chars);
    fixtures::FixturePage page;
    page.record = fixtures::sample_record();
    page.record.mask_size = "M/L";
    page.record.respirator = "3M 6000";
    page.record.location = "EAST DEPOT";  // SITE 1 beside a near cell is read SITE1, dust or not
    for (const auto& [row, after] : c.specks)
      page.cell_gap_specks.push_back({row, after, c.gap_chars});
    FitTestRecord text_layer;
    ASSERT_NO_FATAL_FAILURE(
        expect_scan_read_as_text_layer(page, dir, "specks-" + std::to_string(k++), text_layer));
    EXPECT_EQ(text_layer.mask_size, "M/L");
    EXPECT_EQ(text_layer.respirator, "3M 6000");
    EXPECT_EQ(text_layer.location, "EAST DEPOT");
    EXPECT_EQ(text_layer.model, "7002");
    EXPECT_EQ(text_layer.normal_breathing_1_fit_factor, "200");
    EXPECT_EQ(text_layer.deep_breathing_fit_factor, "185");
    EXPECT_EQ(text_layer.head_side_to_side_pass, "Y");
  }
}

namespace {

// The record that the whole chain and the parser read from `page` scanned (file `stem`.pdf).
std::optional<FitTestRecord> read_scan(fixtures::FixturePage page, const TempFolder& dir,
                                       const std::string& stem, std::string& text) {
  page.render = fixtures::ReportRender::Scan;
  const std::string path = dir.file(stem + ".pdf");
  std::string error;
  EXPECT_TRUE(fixtures::write_pdf(path, {page}, &error)) << error;
  testing::internal::CaptureStderr();
  auto extracted = pdf_reader::extract_pdf_text(path);
  testing::internal::GetCapturedStderr();
  if (!extracted.ok()) {
    ADD_FAILURE() << extracted.error().message();
    return std::nullopt;
  }
  text = *extracted;
  auto record = parse_report_text(text);
  if (!record.ok()) {
    ADD_FAILURE() << record.error().message() << "\n" << text;
    return std::nullopt;
  }
  return *record;
}

// The printed record as the parse stores it: dates year-month-day.
FitTestRecord as_stored(FitTestRecord printed) {
  for (std::string* date : {&printed.test_date, &printed.due_date})
    *date = date->substr(6, 4) + "-" + date->substr(3, 2) + "-" + date->substr(0, 2);
  return printed;
}

}  // namespace

// Dust a little after the values (60. 200. Y. in the first NORMAL BREATHING row, PLANT 7.,
// 7002., M/L.): every field reads as printed, each row its own values. Only a full stop that
// could be printed (ACME CORP.) may stay.
TEST(OcrFixtureChain, DustAfterValuesNeverMovesAValue) {
  struct Case {
    double diameter_pt, offset_pt;
  };
  const Case kCases[] = {{0.5, 1.0}, {1.0, 1.0}, {1.5, 0.7}};
  TempFolder dir;
  int k = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.diameter_pt << " pt dust " << c.offset_pt << " pt after");
    fixtures::FixturePage page;
    page.record = fixtures::sample_record();
    page.record.location = "PLANT 7";
    page.record.mask_size = "M/L";
    page.record.normal_breathing_2_fit_factor = "260";
    page.value_dust.push_back({"NORMAL BREATHING", {}, 1, c.diameter_pt, c.offset_pt});
    for (const char* row : {"COMPANY", "LOCATION", "MODEL", "MASK STYLE", "MASK SIZE"})
      page.value_dust.push_back({row, {1}, 0, c.diameter_pt, c.offset_pt});
    std::string text;
    auto read = read_scan(page, dir, "dust-" + std::to_string(k++), text);
    ASSERT_TRUE(read);
    const FitTestRecord want = as_stored(page.record);
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      const std::string& got = (*read).*kRecordDataFields[i];
      const std::string& printed = want.*kRecordDataFields[i];
      if (kRecordDataFields[i] == &FitTestRecord::company && got == printed + ".") continue;
      EXPECT_EQ(got, printed) << kRecordDataFieldNames[i] << "\n" << text;
    }
  }
}

// A short bar of smear in the middle of a cell gap of an exercise row (60 - 200): each row
// still reads its own values, and the next NORMAL BREATHING row stays the seventh exercise.
TEST(OcrFixtureChain, SmearInACellGapNeverMovesARow) {
  const double kGaps[] = {13, 14.5, 16};
  TempFolder dir;
  int k = 0;
  for (double gap : kGaps) {
    SCOPED_TRACE(testing::Message() << gap << " pt gap");
    fixtures::FixturePage page;
    page.record = fixtures::sample_record();
    page.record.normal_breathing_2_fit_factor = "260";
    page.gap_smears.push_back({"NORMAL BREATHING", 1, gap});
    page.gap_smears.push_back({"DEEP BREATHING", 2, gap, 4, 0.7});
    page.gap_smears.push_back({"BENDING OVER", 1, gap, 6, 0.7});
    std::string text;
    auto read = read_scan(page, dir, "smear-" + std::to_string(k++), text);
    ASSERT_TRUE(read);
    const FitTestRecord want = as_stored(page.record);
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      EXPECT_EQ((*read).*kRecordDataFields[i], want.*kRecordDataFields[i])
          << kRecordDataFieldNames[i] << "\n" << text;
    }
  }
}
