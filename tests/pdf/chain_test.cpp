// The text-extraction chain on every fixture: its text, its error, and its exact stderr lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/page_ocr.h"
#include "engine/pdfium_loader.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"
#include "pdf/chain_support.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

using fixtures::Fixture;
using test::capture_run;
using test::field;

// Runs the whole extraction chain over PDFs that are written once for the suite, then compares the
// text, the error and the stderr lines with fixed expectations. A file with a text layer must stop
// at the first engine in silence. One without passes from Poppler to MuPDF to pdfium and on to
// OCR, leaving a line at each hand-over. The tests share one directory and the engine process that
// the chain keeps, so the suite set-up has to finish before the first capture.
class Chain : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // No tessdata folder exists: the model must come from the executable.
    setenv("TESSDATA_PREFIX", dir_->file("no-tessdata").c_str(), 1);
    // missing.pdf is absent from this table: a later test names it to get the error for a file
    // that does not exist.
    const std::pair<Fixture, const char*> kFiles[] = {{Fixture::TextLayer, "a.pdf"},
                                                      {Fixture::Outlines, "b.pdf"},
                                                      {Fixture::Scan, "c.pdf"},
                                                      {Fixture::Blank, "d.pdf"},
                                                      {Fixture::EmptyMiddle, "e.pdf"},
                                                      {Fixture::TwoReports, "f.pdf"},
                                                      {Fixture::A4AndRotated, "g.pdf"},
                                                      {Fixture::NotPdf, "not.pdf"},
                                                      {Fixture::Truncated, "truncated.pdf"},
                                                      {Fixture::Encrypted, "encrypted.pdf"}};
    for (const auto& [fixture, name] : kFiles)
      ASSERT_TRUE(fixtures::write_fixture(fixture, path(name))) << name;
    fixtures::FixturePage caption;
    caption.kind = fixtures::FixturePage::Kind::Caption;
    caption.caption = fixtures::kCaptionText;
    // Written apart from the table because it is a page of its own making. It holds the text
    // expected on the last page of e.pdf, which the MuPDF joining test compares against.
    ASSERT_TRUE(fixtures::write_pdf(path("caption.pdf"), {caption}));
    // Build the OCR engine now, here and in the engine process that the chain keeps, so that
    // its two set-up lines fall outside every capture.
    ASSERT_TRUE(std::holds_alternative<OcrEngine*>(ocr_engine_cell().get()));
    // b.pdf is used because its text engines all come back empty, so the run goes as far as OCR. A
    // file such as a.pdf would end at Poppler and leave the set-up lines to appear in a later
    // capture.
    ASSERT_TRUE(capture_run([] { return extract_pdf_text(path("b.pdf")); }).text);
  }
  static void TearDownTestSuite() { delete dir_; }
  // Usable only between suite set-up and tear-down, since it reads through dir_, which is null
  // before that.
  static std::string path(const std::string& name) { return dir_->file(name); }
  static test::TempDir* dir_;
};
test::TempDir* Chain::dir_ = nullptr;

// The lines of a file that every text engine opens but finds empty, in the order the engines run.
// They stop where OCR takes over, and callers append the OCR lines that fit their file.
std::vector<std::string> fallback_lines(const std::string& p) {
  return {"Poppler returned empty text for " + p + ", trying MuPDF fallback",
          "MuPDF returned empty text for " + p + ", trying pdfium fallback",
          "Pdfium text layer returned empty for " + p + ", trying page objects",
          "Pdfium page objects returned empty for " + p + ", trying character iteration",
          "All text extraction failed for " + p + ", trying OCR fallback"};
}

TEST_F(Chain, TextLayerComesFromTheFirstEngineUnchangedAndSilently) {
  std::string p = path("a.pdf");
  auto run = capture_run([&] { return extract_pdf_text(p); });
  ASSERT_TRUE(run.text) << run.error;
  // Every hand-over to another engine writes a line, so an empty capture shows that nothing after
  // Poppler was tried.
  EXPECT_TRUE(run.lines.empty());
  auto poppler = extract_with_poppler(p);
  ASSERT_TRUE(poppler.ok());
  EXPECT_EQ(*run.text, *poppler);
  EXPECT_EQ(field(*run.text, test::kIdNumber), "12345");
  EXPECT_EQ(field(*run.text, test::kLastName), "SMITH");
  EXPECT_EQ(field(*run.text, test::kFirstName), "JOHN");
  EXPECT_EQ(field(*run.text, test::kTestDate), "15/03/2024");
  EXPECT_EQ(field(*run.text, test::kOverall), "198");
  // The group captures the first of the two numbers before the Y. The parsed record gives 220 as
  // the fit factor of this exercise, so this 60 is not that value.
  EXPECT_EQ(field(*run.text, R"(BENDING OVER\s*(\d+)\s+\d+\s+Y)"), "60");
}

TEST_F(Chain, OutlinesAndScanReachOcrAndYieldTheReport) {
  for (const char* name : {"b.pdf", "c.pdf"}) {
    std::string p = path(name);
    auto run = capture_run([&] { return extract_pdf_text(p); });
    ASSERT_TRUE(run.text) << name << ": " << run.error;
    auto expected = fallback_lines(p);
    expected.push_back("OCR: Processing 1 page(s) from " + p);
    expected.push_back("OCR: Processing page 1/1");
    expected.push_back("OCR succeeded for " + p);
    EXPECT_EQ(run.lines, expected) << name;
    EXPECT_EQ(field(*run.text, test::kIdNumber), "12345") << name;
    EXPECT_EQ(field(*run.text, test::kLastName), "SMITH") << name;
    EXPECT_EQ(field(*run.text, test::kFirstName), "JOHN") << name;
    EXPECT_EQ(field(*run.text, test::kTestDate), "15/03/2024") << name;
    EXPECT_EQ(field(*run.text, test::kOverall), "198") << name;
  }
}

TEST_F(Chain, EveryReportRenderingParsesToTheSameRecordCore) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    testing::internal::CaptureStderr();
    auto text = extract_pdf_text(path(name));
    // Ends the capture before any assertion can return from the test. A capture left open would
    // make the next CaptureStderr abort the program.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.ok()) << name;
    auto record = parse_report_text(*text);
    ASSERT_TRUE(record.ok()) << name << ": " << record.error().message();
    EXPECT_EQ(record->id_number, "12345") << name;
    EXPECT_EQ(record->last_name, "SMITH") << name;
    EXPECT_EQ(record->first_name, "JOHN") << name;
    // The parser reorders the date: 15/03/2024 in the text becomes 2024-03-15 in the record.
    EXPECT_EQ(record->test_date, "2024-03-15") << name;
    EXPECT_EQ(record->overall_fit_factor, "198") << name;
    EXPECT_EQ(record->bending_over_fit_factor, "220") << name;
  }
}

TEST_F(Chain, BlankPageRunsEveryEngineAndFails) {
  std::string p = path("d.pdf");
  auto run = capture_run([&] { return extract_pdf_text(p); });
  EXPECT_FALSE(run.text);
  EXPECT_EQ(
      run.error,
      "PDF extraction failed: No text could be extracted from PDF (all extraction methods failed)");
  auto expected = fallback_lines(p);
  expected.push_back("OCR: Processing 1 page(s) from " + p);
  expected.push_back("OCR: Processing page 1/1");
  // OCR that runs but finds nothing is reported as empty, not as failed, and the chain then
  // returns its general error.
  expected.push_back("OCR returned empty text for " + p);
  EXPECT_EQ(run.lines, expected);
}

TEST_F(Chain, MultiPageFilesKeepPageOrder) {
  struct Case {
    const char* file;
    std::vector<std::string> in_order;
  };
  const Case kCases[] = {{"e.pdf", {"FIT TEST REPORT", fixtures::kCaptionText}},
                         {"f.pdf", {"12345", "SMITH", "67890", "BROWN"}},
                         {"g.pdf", {"FIT TEST REPORT", fixtures::kRotatedCaptionText}}};
  for (const auto& c : kCases) {
    auto run = capture_run([&] { return extract_pdf_text(path(c.file)); });
    ASSERT_TRUE(run.text) << c.file << ": " << run.error;
    // Silence also shows that the empty middle page of e.pdf does not send the file to another
    // engine.
    EXPECT_TRUE(run.lines.empty()) << c.file;
    size_t at = 0;
    for (const auto& piece : c.in_order) {
      size_t found = run.text->find(piece, at);
      ASSERT_NE(found, std::string::npos) << c.file << ": " << piece;
      // The next search starts after this piece, so order counts. If "12345" is found at 10, at
      // becomes 15, and a "SMITH" that stands only before 15 fails the test.
      at = found + piece.size();
    }
  }
}

TEST_F(Chain, MupdfJoinsNonBlankPagesWithOneLineFeed) {
  auto three = extract_with_mupdf(path("e.pdf"));
  auto first = extract_with_mupdf(path("a.pdf"));
  auto last = extract_with_mupdf(path("caption.pdf"));
  ASSERT_TRUE(three.ok() && first.ok() && last.ok());
  // The blank middle page adds neither text nor a separator: had it been joined too, two line
  // feeds would stand between the outer pages.
  EXPECT_EQ(*three, *first + "\n" + *last);
  auto blank = extract_with_mupdf(path("d.pdf"));
  // A blank page is a success with empty text, which is why the chain logs "returned empty" for it
  // and "failed" for an unreadable file.
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, "");
}

TEST_F(Chain, UnreadableFilesEndAtPdfiumWithoutOcr) {
  struct Case {
    const char* file;
    std::string pdfium_error;
  };
  const Case kCases[] = {
      {"not.pdf",
       "PDF extraction failed: Pdfium failed to load PDF: file not in PDF format or corrupted"},
      {"truncated.pdf",
       "PDF extraction failed: Pdfium failed to load PDF: file not in PDF format or corrupted"},
      {"missing.pdf",
       "PDF extraction failed: Pdfium failed to load PDF: No such file or directory"},
      {"encrypted.pdf",
       "PDF extraction failed: Pdfium failed to load PDF: password required or incorrect "
       "password"}};
  for (const auto& c : kCases) {
    std::string p = path(c.file);
    auto run = capture_run([&] { return extract_pdf_text(p); });
    EXPECT_FALSE(run.text) << c.file;
    EXPECT_EQ(run.error, c.pdfium_error);
    // Two lines only: pdfium's failure comes back as the error instead of a line, and no OCR line
    // follows. The assertion also guards the indexing below.
    ASSERT_EQ(run.lines.size(), 2u) << c.file;
    // rfind from position 0 tests for a prefix. The library's own message in the middle is left
    // unchecked.
    EXPECT_EQ(run.lines[0].rfind("Poppler failed for " + p + ": ", 0), 0u) << run.lines[0];
    EXPECT_TRUE(run.lines[0].ends_with(", trying MuPDF fallback")) << run.lines[0];
    EXPECT_EQ(
        run.lines[1].rfind(
            "MuPDF failed for " + p + ": PDF extraction failed: MuPDF failed to open PDF: ", 0),
        0u)
        << run.lines[1];
    EXPECT_TRUE(run.lines[1].ends_with(", trying pdfium fallback")) << run.lines[1];
  }
}

TEST_F(Chain, WithoutPdfiumAScanEndsAfterMupdf) {
  std::string p = path("b.pdf");
  // b.pdf has no text for Poppler or MuPDF, so the chain is sure to reach the pdfium that cannot
  // be loaded.
  override_pdfium_search_for_testing(PdfiumSearch{"libpdfium-absent.so", {}});
  auto run = capture_run([&] { return extract_pdf_text(p); });
  // The override outlives the call, so it is cleared here or later tests would also run without
  // pdfium.
  override_pdfium_search_for_testing(std::nullopt);
  EXPECT_EQ(run.error,
            "PDF extraction failed: Failed to load pdfium: Failed to load PDFium library. Please "
            "ensure PDFium is "
            "installed.");
  std::vector<std::string> expected = {
      "Poppler returned empty text for " + p + ", trying MuPDF fallback",
      "MuPDF returned empty text for " + p + ", trying pdfium fallback"};
  EXPECT_EQ(run.lines, expected);
}

TEST_F(Chain, PdfiumTextLayerReadsTheReport) {
  // Enters the chain at its pdfium step. No lines means that the text layer sufficed, without page
  // objects, character iteration or OCR.
  auto run = capture_run([&] { return extract_with_pdfium_or_ocr(path("f.pdf")); });
  ASSERT_TRUE(run.text) << run.error;
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(field(*run.text, test::kIdNumber), "12345");
  EXPECT_NE(run.text->find("67890"), std::string::npos);
  EXPECT_EQ(field(*run.text, R"(NORMAL BREATHING\s*(\d+)\s+\d+\s+Y)"), "60");
}

}  // namespace
// A listener handed on through only_forward hears only news, whatever order the pages are told
// in; its copies share what was heard.
TEST(OnlyForward, TellsOnlyNewsOfOneCount) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> told;
    std::vector<std::pair<uint32_t, uint32_t>> heard;
  };
  // The first non-zero count heard is kept. After {0, 2}, both pairs with 5 are dropped, and {2,
  // 2} passes although page 1 was never told. {0, 0} fixes no count, so {0, 4} is heard; {7, 4} is
  // past its count and does not block {4, 4}.
  const Case cases[] = {
      {"in order", {{0, 3}, {1, 3}, {2, 3}, {3, 3}}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
      {"started over",
       {{0, 3}, {1, 3}, {2, 3}, {0, 3}, {1, 3}, {3, 3}},
       {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
      {"told twice", {{0, 2}, {0, 2}, {1, 2}, {1, 2}}, {{0, 2}, {1, 2}}},
      {"another count", {{0, 2}, {0, 5}, {1, 5}, {2, 2}}, {{0, 2}, {2, 2}}},
      {"no pages", {{0, 0}, {0, 4}}, {{0, 4}}},
      {"past the count", {{7, 4}, {4, 4}}, {{4, 4}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> heard;
    const OcrProgress forward =
        only_forward([&](uint32_t page, uint32_t pages) { heard.emplace_back(page, pages); });
    const OcrProgress copy = forward;
    // Alternating between the original and its copy tests the shared state. In "told twice" each
    // repeat goes to the copy, which would pass it on if it kept a record of its own.
    for (size_t i = 0; i < c.told.size(); ++i)
      (i % 2 == 0 ? forward : copy)(c.told[i].first, c.told[i].second);
    EXPECT_EQ(heard, c.heard) << c.what;
  }
  // An empty listener gives an empty result, so a caller can still test whether anyone listens.
  EXPECT_FALSE(only_forward({}));
}

}  // namespace sealbook::pdf_reader
