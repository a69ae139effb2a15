// Page OCR: the once-built engine cell, its set-up lines, and page joining and failures.
#include <gtest/gtest.h>

#include <thread>

#include "extractor/pdf_reader/page_ocr.h"
#include "fixtures/report_pdf.h"
#include "pdf/chain_support.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

using fixtures::FixturePage;

std::string captured(const std::function<void()>& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(OcrEngineCell, SetUpFailureIsKeptAndNotRetried) {
  const unsigned char garbage[64] = {};
  struct Case {
    const unsigned char* model;
    size_t size;
    const char* failure_prefix;
  };
  const Case kCases[] = {{nullptr, 0, "Failed to load OCR detection model: "},
                         {garbage, sizeof garbage, "Failed to load OCR recognition model: "}};
  for (const auto& c : kCases) {
    OcrEngineCell cell(c.model, c.size);
    std::variant<OcrEngine*, std::string> first = nullptr;
    std::string err = captured([&] { first = cell.get(); });
    EXPECT_EQ(err, "Initializing OCR engine (first use)...\n");
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first).rfind(c.failure_prefix, 0), 0u)
        << std::get<std::string>(first);
    std::variant<OcrEngine*, std::string> second = nullptr;
    EXPECT_EQ(captured([&] { second = cell.get(); }), "");
    EXPECT_EQ(second, first);
  }
}

TEST(OcrEngineCell, BuiltOnceForConcurrentFirstUsers) {
  OcrEngineCell cell(embedded_ocr_model(), embedded_ocr_model_size());
  std::vector<std::variant<OcrEngine*, std::string>> seen(4, nullptr);
  std::string err = captured([&] {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = cell.get(); });
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(err, "Initializing OCR engine (first use)...\nOCR engine initialized successfully\n");
  ASSERT_TRUE(std::holds_alternative<OcrEngine*>(seen[0]));
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

class PageOcr : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_pdfium();
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(loaded));
    lib_ = std::move(std::get<PdfiumHandle>(loaded));
    ASSERT_TRUE(std::holds_alternative<OcrEngine*>(ocr_engine_cell().get()));
  }
  std::unique_ptr<PdfiumDocument> open(const std::string& p) {
    auto opened = PdfiumDocument::open(*lib_, p);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<PdfiumDocument>>(opened));
    return std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));
  }
  test::TempDir dir_;
  // Declared last: documents opened in a test are gone before the library.
  PdfiumHandle lib_;
};

TEST_F(PageOcr, OnlyPagesWithTextAreJoined) {
  FixturePage blank;
  blank.kind = FixturePage::Kind::Blank;
  FixturePage report;
  report.record = fixtures::sample_record();
  report.render = fixtures::ReportRender::Outlines;
  std::string p = dir_.file("blank-then-report.pdf");
  ASSERT_TRUE(fixtures::write_pdf(p, {blank, report}));
  auto doc = open(p);
  Outcome<std::string> got = Outcome<std::string>::failure("not run");
  std::string err = captured([&] { got = ocr_pdf_pages(p, *doc); });
  EXPECT_EQ(err, "OCR: Processing 2 page(s) from " + p +
                     "\nOCR: Processing page 1/2\nOCR: Processing page 2/2\n");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_NE(got.value().front(), '\n');
  EXPECT_EQ(test::field(got.value(), test::kIdNumber), "12345");
}

TEST_F(PageOcr, OversizedPageFailsAndDropsEarlierText) {
  FixturePage caption;
  caption.kind = FixturePage::Kind::Caption;
  caption.caption = fixtures::kCaptionText;
  FixturePage huge;
  huge.kind = FixturePage::Kind::Blank;
  huge.width_pt = huge.height_pt = 5000;  // 20833 pixels a side at 300 dpi
  std::string p = dir_.file("huge.pdf");
  ASSERT_TRUE(fixtures::write_pdf(p, {caption, huge}));
  auto doc = open(p);
  Outcome<std::string> got = Outcome<std::string>::success("");
  captured([&] { got = ocr_pdf_pages(p, *doc); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind(
                "Failed to render page for OCR: bitmap of 20833x20833 pixels exceeds the limit", 0),
            0u)
      << got.error();
}

TEST_F(PageOcr, EmptyImageIsRefused) {
  auto* engine = std::get<OcrEngine*>(ocr_engine_cell().get());
  auto got = recognise_rgb(*engine, nullptr, 0, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to create OCR image source: ", 0), 0u);
}

}  // namespace
}  // namespace sealbook::pdf_reader
