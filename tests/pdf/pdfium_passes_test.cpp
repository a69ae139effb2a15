// The PDFium passes and OCR's page walk against a scripted PDFium library, loaded the same way
// the real one is: the chain sees nothing but the C functions.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/page_ocr.h"
#include "engine/pdfium_loader.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "pdf/chain_support.h"
#include "pdf/fake_pdfium_usage.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

class ScriptedPdfium : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::holds_alternative<OcrEngine*>(ocr_engine_cell().get()));
  }
  void SetUp() override {
    override_pdfium_search_for_testing(PdfiumSearch{"", {SEALBOOK_TEST_FAKE_PDFIUM}});
  }
  void TearDown() override { override_pdfium_search_for_testing(std::nullopt); }
  std::string script(const std::string& name) {
    std::string p = dir_.file(name + ".pdf");
    std::ofstream(p) << "FAKE " << name << "\n";
    return p;
  }
  test::TempDir dir_;
};

TEST_F(ScriptedPdfium, TextObjectPassJoinsPiecesWithSpacesAndPagesWithLineFeeds) {
  std::string p = script("objects");
  auto run = test::capture_run([&] { return extract_with_pdfium_or_ocr(p); });
  ASSERT_TRUE(run.text) << run.error;
  EXPECT_EQ(*run.text, "A B\n C\n");
  // The text is no report, so the later passes and OCR still try; nothing else reads, so it is
  // the answer.
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "Pdfium text layer returned empty for " + p + ", trying page objects");
  EXPECT_EQ(run.lines[1], "Pdfium page objects text for " + p + " is no report, trying character iteration");
}

TEST_F(ScriptedPdfium, CharacterPassSkipsNonScalarsAndClosedPages) {
  std::string p = script("chars");
  auto run = test::capture_run([&] { return extract_with_pdfium_or_ocr(p); });
  ASSERT_TRUE(run.text) << run.error;
  EXPECT_EQ(*run.text, "xy\nz\n");
  std::vector<std::string> expected = {
      "Pdfium text layer returned empty for " + p + ", trying page objects",
      "Pdfium page objects returned empty for " + p + ", trying character iteration",
      "No text layer of " + p + " is a report, trying OCR fallback"};
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 3), expected);
}

TEST_F(ScriptedPdfium, AWalkStopsAtThePageThatCannotBeLoaded) {
  std::string p = script("pagefail");
  auto run = test::capture_run([&] { return extract_with_pdfium_or_ocr(p); });
  ASSERT_TRUE(run.text) << run.error;
  EXPECT_EQ(*run.text, "first");
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "Pdfium text layer text for " + p + " is no report, trying page objects");
}

// The chain's lines when all three PDFium passes find nothing in `p`, then `ocr_lines`.
std::vector<std::string> blank_passes_then(const std::string& p,
                                           std::vector<std::string> ocr_lines) {
  std::vector<std::string> lines = {
      "Pdfium text layer returned empty for " + p + ", trying page objects",
      "Pdfium page objects returned empty for " + p + ", trying character iteration",
      "All text extraction failed for " + p + ", trying OCR fallback"};
  lines.insert(lines.end(), ocr_lines.begin(), ocr_lines.end());
  return lines;
}

TEST_F(ScriptedPdfium, NoPagesGivesTheRepairOfEmptyTextAndTheFinalError) {
  std::string p = script("nopages");
  auto run = test::capture_run([&] { return extract_with_pdfium_or_ocr(p); });
  EXPECT_EQ(
      run.error,
      "PDF extraction failed: No text could be extracted from PDF (all extraction methods failed)");
  EXPECT_EQ(run.lines, blank_passes_then(p, {"OCR: Processing 0 page(s) from " + p,
                                             "OCR returned empty text for " + p}));
}

TEST_F(ScriptedPdfium, RenderFailureOnThePageThreeOfFiveEndsOcr) {
  std::string p = script("renderfail");
  auto run = test::capture_run([&] { return extract_with_pdfium_or_ocr(p); });
  EXPECT_EQ(
      run.error,
      "PDF extraction failed: No text could be extracted from PDF (all extraction methods failed)");
  EXPECT_EQ(run.lines,
            blank_passes_then(
                p, {"OCR: Processing 5 page(s) from " + p, "OCR: Processing page 1/5",
                    "OCR: Processing page 2/5", "OCR: Processing page 3/5",
                    "OCR failed for " + p +
                        ": Failed to render page for OCR: cannot create a bitmap of 2550x3299"}));
}

// PDFium is not thread-safe: extractions (OCR included) on two threads and page views on a
// third take turns per page, so no call ever begins while another is inside the library, and
// the library is shut down only after the last holder, never under an open document.
TEST_F(ScriptedPdfium, CallsFromSeveralThreadsNeverOverlap) {
  // The library's counts are this process's: its steps run here for once.
  set_engines_in_process_for_testing(true);
  const std::string p = script("objects");  // two pages, text passes, then OCR of both
  const test::FakeUsage before = test::fake_usage();
  std::atomic<int> extracting{2};
  auto extract = [&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(extract_with_pdfium_or_ocr(p).ok());
    --extracting;
  };
  testing::internal::CaptureStderr();
  std::thread first(extract), second(extract);
  int views = 0;
  do {
    EXPECT_TRUE(get_pdf_page_count(p).ok());
    (void)get_pdf_page_size(p, 2);
    (void)render_pdf_page(p, 1, 1.0f);  // may meet the script's refused third bitmap
    ++views;
  } while (extracting.load() > 0);
  first.join();
  second.join();
  testing::internal::GetCapturedStderr();
  const test::FakeUsage used = test::fake_usage_since(before);
  EXPECT_EQ(used.overlaps, 0);
  EXPECT_EQ(used.destroys_with_open_documents, 0);
  EXPECT_GE(used.inits, 1);
  EXPECT_EQ(used.inits, used.destroys);
  EXPECT_GT(views, 0);
  set_engines_in_process_for_testing(false);
}

}  // namespace
}  // namespace sealbook::pdf_reader
