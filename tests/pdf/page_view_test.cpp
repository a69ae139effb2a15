// The PDF editor's page views: count, size and PNG data URL, and their error texts.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "engine/engine_steps.h"
#include "engine/pdfium_document.h"
#include "engine/pdfium_loader.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/handmade_pdf.h"
#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"
#include "util/crypto.h"

namespace sealbook::pdf_reader {
namespace {

using fixtures::FixturePage;

// Eight-bit RGBA pixels, four bytes each, rows packed from the top with no padding. A default-made
// Png is 0 by 0 and stands for a failed decode. `at` has no bounds check, so a test asserts the
// size before it samples a pixel.
struct Png {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // The cast comes first so that the row offset is computed in size_t rather than int.
  unsigned char* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Checks the prefix, undoes the base64 and lets libpng expand the PNG. A wrong prefix is recorded
// as a test failure but does not stop the decode; bad base64 or a bad PNG gives the empty Png.
Png decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  auto bytes = crypto::base64_decode(url.substr(prefix.size()));
  Png out;
  if (!bytes) return out;
  // libpng's simplified reader needs the struct zeroed and the version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return out;
  // The begin call fills in the size and the file's own format. Overwriting the format here makes
  // libpng convert to RGBA, and it must happen before PNG_IMAGE_SIZE, which depends on it: 612 by
  // 792 gives 612 * 792 * 4 = 1,938,816 bytes.
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which is what `at` assumes. The size is already
  // set by now, so a failure here has to reset the whole struct.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out = {};
  return out;
}

// The sample files are written once and shared by the tests below, which only read them. Tests
// that need other files add them to the same folder under new names.
class PageViews : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come first, since path() goes through dir_.
    dir_ = new test::TempDir;
    FixturePage letter;
    letter.kind = FixturePage::Kind::RedSquare;
    letter.width_pt = fixtures::kLetterWidthPt;
    letter.height_pt = fixtures::kLetterHeightPt;
    ASSERT_TRUE(fixtures::write_pdf(path("letter.pdf"), {letter}));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::EmptyMiddle, path("three.pdf")));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::A4AndRotated, path("rotated.pdf")));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::NotPdf, path("not.pdf")));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::Truncated, path("truncated.pdf")));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::Encrypted, path("encrypted.pdf")));
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::Annotated, path("annotated.pdf")));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return dir_->file(name); }
  static test::TempDir* dir_;
};
test::TempDir* PageViews::dir_ = nullptr;

TEST_F(PageViews, CountsPages) {
  struct Case {
    std::string file;
    uint16_t pages;
  };
  const Case kCases[] = {{"letter.pdf", 1}, {"three.pdf", 3}, {"rotated.pdf", 2}};
  for (const auto& c : kCases) {
    // The result is asserted before value() is read, so a failed call ends the test with its error
    // text.
    auto got = get_pdf_page_count(path(c.file));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.pages) << c.file;
  }
}

TEST_F(PageViews, PageSizesInPointsWithRotation) {
  struct Case {
    std::string file;
    uint32_t page;
    float width, height;
  };
  // Page 0 and page 1 must give the same size. A4 is 210 by 297 mm, and 210 / 25.4 * 72 = 595.2756
  // points. The last row is Letter with its sides swapped: the size expected is that of the page
  // as shown, after rotation.
  const Case kCases[] = {{"letter.pdf", 0, 612, 792},
                         {"letter.pdf", 1, 612, 792},
                         {"rotated.pdf", 1, 595.2756f, 841.8898f},
                         {"rotated.pdf", 2, 792, 612}};
  for (const auto& c : kCases) {
    auto got = get_pdf_page_size(path(c.file), c.page);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_NEAR(got.value().width, c.width, 0.01) << c.file << " " << c.page;
    EXPECT_NEAR(got.value().height, c.height, 0.01) << c.file << " " << c.page;
  }
}

TEST_F(PageViews, LetterRendersAtScaleAndRedStaysRed) {
  struct Case {
    float scale;
    int width, height;
  };
  const Case kCases[] = {{1.0f, 612, 792}, {2.0f, 1224, 1584}, {0.5f, 306, 396}};
  for (const auto& c : kCases) {
    auto got = render_pdf_page(path("letter.pdf"), 1, c.scale);
    ASSERT_TRUE(got.ok()) << got.error();
    Png png = decode_data_url(got.value());
    ASSERT_EQ(png.width, c.width);
    ASSERT_EQ(png.height, c.height);
    // Centre of the red square, and a corner of the white page.
    const double* sq = fixtures::kRedSquare;
    // The square is held as left, top, width and height in points, so the scale turns its centre
    // into pixels. The size assertions above keep this index inside the image.
    unsigned char* red = png.at(static_cast<int>((sq[0] + sq[2] / 2) * c.scale),
                                static_cast<int>((sq[1] + sq[3] / 2) * c.scale));
    EXPECT_GT(red[0], 240) << c.scale;
    EXPECT_LT(red[1], 15);
    EXPECT_LT(red[2], 15);
    EXPECT_EQ(red[3], 255);
    // This offset is in pixels and is not scaled; at scale 0.5 it lies 4 points from each edge.
    unsigned char* white = png.at(2, 2);
    EXPECT_EQ(white[0], 255);
    EXPECT_EQ(white[1], 255);
    EXPECT_EQ(white[2], 255);
  }
}

TEST_F(PageViews, AnnotationsAndFormFieldsAreDrawn) {
  auto got = render_pdf_page(path("annotated.pdf"), 1, 1.0f);
  ASSERT_TRUE(got.ok()) << got.error();
  Png png = decode_data_url(got.value());
  // Also stops the test when the decode failed, as the width is then 0 and there are no pixels to
  // sample.
  ASSERT_EQ(png.width, 612);
  struct Case {
    const char* what;
    const double* box;
    unsigned char rgb[3];
  };
  const Case kCases[] = {{"square annotation", fixtures::kBlueAnnotation, {0, 0, 255}},
                         {"form field", fixtures::kGreenField, {0, 255, 0}}};
  for (const auto& c : kCases) {
    // At scale 1 a point is a pixel, so the box needs no scaling.
    unsigned char* px = png.at(static_cast<int>(c.box[0] + c.box[2] / 2),
                               static_cast<int>(c.box[1] + c.box[3] / 2));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], c.rgb[k], 8) << c.what << " channel " << k;
  }
}

TEST_F(PageViews, PageZeroIsPageOne) {
  auto zero = render_pdf_page(path("three.pdf"), 0, 0.5f);
  auto one = render_pdf_page(path("three.pdf"), 1, 0.5f);
  ASSERT_TRUE(zero.ok() && one.ok());
  // Comparing the whole URLs also requires that two renders of one page give identical PNG bytes.
  EXPECT_EQ(zero.value(), one.value());
}

TEST_F(PageViews, ErrorTexts) {
  const std::string missing = path("missing.pdf");
  struct Case {
    const char* what;
    std::string error;
    std::string prefix;
  };
  // The calls run while the table is built, before the first check. The two large page numbers are
  // chosen for what 16 bits would make of them: 65537 would become 1 and 65538 would become 2,
  // both real pages of three.pdf, so a wrapped index would succeed instead of failing. Prefixes
  // ending in a colon and a space leave the rest of the message open.
  const Case kCases[] = {
      {"count, missing file", get_pdf_page_count(missing).error(),
       "Failed to load PDF: No such file or directory"},
      {"size, missing file", get_pdf_page_size(missing, 1).error(),
       "Failed to load PDF: No such file or directory"},
      {"render, missing file", render_pdf_page(missing, 1, 1).error(),
       "Failed to load PDF: No such file or directory"},
      {"not a PDF", get_pdf_page_count(path("not.pdf")).error(),
       "Failed to load PDF: file not in PDF format or corrupted"},
      {"truncated", get_pdf_page_count(path("truncated.pdf")).error(), "Failed to load PDF: "},
      {"encrypted", render_pdf_page(path("encrypted.pdf"), 1, 1).error(),
       "Failed to load PDF: password required or incorrect password"},
      {"a folder", get_pdf_page_count(dir_->path()).error(), "Failed to load PDF: "},
      {"page beyond the last", get_pdf_page_size(path("three.pdf"), 4).error(),
       "Failed to get page 4: "},
      {"render beyond the last", render_pdf_page(path("three.pdf"), 5, 1).error(),
       "Failed to get page 5: "},
      {"index beyond 16 bits", get_pdf_page_size(path("three.pdf"), 65537).error(),
       "Failed to get page 65537: page index out of range"},
      {"index that would wrap", render_pdf_page(path("three.pdf"), 65538, 1).error(),
       "Failed to get page 65538: "},
      {"scale 0", render_pdf_page(path("letter.pdf"), 1, 0).error(),
       "Failed to render page: invalid bitmap size 0x0"},
      {"negative scale", render_pdf_page(path("letter.pdf"), 1, -1).error(),
       "Failed to render page: "},
      {"NaN scale", render_pdf_page(path("letter.pdf"), 1, std::nanf("")).error(),
       "Failed to render page: "},
  };
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  for (const auto& c : kCases)
    EXPECT_EQ(c.error.rfind(c.prefix, 0), 0u) << c.what << ": " << c.error;
}

// A scale far beyond the screen renders the page with fewer pixels, in its proportions,
// rather than refusing it or rendering it whole.
TEST_F(PageViews, AHugeScaleRendersWithinThePixelCap) {
  // Infinity has no finite pixel size to shrink from, so it is tried beside a merely huge scale.
  for (float scale : {1e6f, std::numeric_limits<float>::infinity()}) {
    auto image = render_pdf_page(path("letter.pdf"), 1, scale);
    ASSERT_TRUE(image.ok()) << scale << ": " << image.error();
    Png png = decode_data_url(image.value());
    // The product is taken in 64 bits, so that an image over the cap could not overflow int and
    // appear small.
    EXPECT_LE(int64_t{png.width} * png.height, kMaxPagePixels) << scale;
    // The lower bound rules out an answer that meets the cap by drawing a tiny image.
    EXPECT_GT(int64_t{png.width} * png.height, kMaxPagePixels / 2) << scale;
    // Clamping both sides to one limit would give a ratio of 1, where the page's own is 612 / 792
    // = 0.773.
    EXPECT_NEAR(double(png.width) / png.height, 612.0 / 792.0, 0.01) << scale;
  }
}

// Scans draw at every zoom within the engine's memory budget, each quarter in its own colour:
// an A3 600-dpi scan in an 8-bit palette (70 million pixels), and colour scans as JPEG 2000,
// whose decoder's memory counts against the same budget: at A4 150 dpi, and at A3 600 dpi,
// which only fits decoded at a lower resolution (at most what the view draws).
TEST_F(PageViews, ScansInAPaletteOrAsJpeg2000DrawAtEveryScale) {
  std::vector<fixtures::NamedPage> cases = fixtures::a3_quadrant_scans();
  cases.push_back({"a4-jpx.pdf", fixtures::PicturePage::jpx_quadrants(1240, 1754, false)});
  for (const auto& c : cases) {
    const std::string p = path(c.name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the render opens it.
    std::ofstream(p, std::ios::binary) << fixtures::picture_pages_pdf({c.page});
    for (float scale : {0.25f, 1.0f, 1.5f}) {
      auto image = render_pdf_page(p, 1, scale);
      ASSERT_TRUE(image.ok()) << c.name << " " << scale << ": " << image.error();
      Png png = decode_data_url(image.value());
      // The expected width comes from the same truncating helper that PagePixels checks below.
      ASSERT_EQ(png.width, scaled_pixels(static_cast<float>(c.page.width_pt), scale)) << c.name;
      // Quarters count left to right, then top to bottom: q % 2 is the column and q / 2 the row.
      // Each sample is the middle of its quarter; in an image 148 wide the columns are 37 and 37 +
      // 74 = 111.
      for (int q = 0; q < 4; ++q) {
        // Packed as 0xRRGGBB, hence the shifts by 16 and 8 below.
        const unsigned want = fixtures::kQuadrantColours[q];
        unsigned char* px = png.at(png.width / 4 + (q % 2) * png.width / 2,
                                   png.height / 4 + (q / 2) * png.height / 2);
        EXPECT_NEAR(px[0], (want >> 16) & 0xFF, 2) << c.name << " " << scale << " quarter " << q;
        EXPECT_NEAR(px[1], (want >> 8) & 0xFF, 2) << c.name << " " << scale << " quarter " << q;
        EXPECT_NEAR(px[2], want & 0xFF, 2) << c.name << " " << scale << " quarter " << q;
      }
    }
  }
}

// The text passes decode a JPEG 2000 image (the page-object pass does) at its lowest
// resolution, since they draw nothing; a page drawn after them in the same document (as the
// chain's OCR is) decodes it again at the resolution the drawing needs. Across the line between
// two quarters of an A3 600-dpi scan drawn at 1.5, at most two columns are neither quarter's
// colour: the image the passes left behind, 220 pixels wide, would blur that line over six.
TEST_F(PageViews, APageDrawnAfterItsTextPassesDrawsItsJpeg2000ImageAtTheResolutionItNeeds) {
  const std::string p = path("a3-jpx-text-first.pdf");
  std::ofstream(p, std::ios::binary)
      << fixtures::picture_pages_pdf({fixtures::PicturePage::jpx_quadrants(7016, 9921)});
  // The engine is driven directly here, because the text pass and the drawing must share one open
  // page.
  auto loaded = load_pdfium_from(PdfiumSearch{SEALBOOK_TEST_PDFIUM, {}});
  // The message after the assertion is evaluated only on failure, when the variant does hold a
  // string.
  ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(loaded)) << std::get<std::string>(loaded);
  const PdfiumHandle& lib = std::get<PdfiumHandle>(loaded);
  auto opened = PdfiumDocument::open(*lib, p);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PdfiumDocument>>(opened));
  const PdfiumDocument& doc = *std::get<std::unique_ptr<PdfiumDocument>>(opened);
  // Declared before the page and the bitmap, so both are released before the lock is.
  PdfiumLock lock;
  PageRef page = load_page(doc, 0);
  ASSERT_TRUE(page);
  const PdfiumApi& api = doc.api();
  // The order matters: drawn first, the image would be decoded for the drawing and the test would
  // prove nothing. The count below confirms that the scan is the page's single object.
  ASSERT_TRUE(load_text_page(doc, page.get()));
  ASSERT_EQ(api.FPDFPage_CountObjects(page.get()), 1);
  // A3 in points. At 1.5 that is about 1262 pixels wide, so each column of a 220-pixel image would
  // be stretched over nearly six.
  const auto [width, height] = capped_page_pixels(841.8898f, 1190.5512f, 1.5f);
  auto rendered = render_page(doc, page.get(), width, height);
  ASSERT_TRUE(std::holds_alternative<BitmapRef>(rendered)) << std::get<std::string>(rendered);
  FPDF_BITMAP bitmap = std::get<BitmapRef>(rendered).get();
  // A quarter of the way down, the row crosses the two upper quarters, red and green. Rows are
  // stepped by the bitmap's stride, which may exceed 4 * width.
  const auto* row = static_cast<const unsigned char*>(api.FPDFBitmap_GetBuffer(bitmap)) +
                    static_cast<size_t>(height / 4) * api.FPDFBitmap_GetStride(bitmap);
  int between = 0;
  for (int x = 0; x < width; ++x) {
    const unsigned char* px = row + 4 * x;  // R, G, B, A
    const bool red = px[0] > 250 && px[1] < 5 && px[2] < 5;
    // px[1] is promoted to int before the subtraction, so values below 0xA0 give a proper negative
    // difference.
    const bool green = px[0] < 5 && std::abs(px[1] - 0xA0) < 5 && px[2] < 5;
    if (!red && !green) ++between;
  }
  EXPECT_LE(between, 2);
}

TEST_F(PageViews, WithoutPdfiumEveryViewAnswersTheLoaderText) {
  // The override outlives this test, so it must be undone at the end. The checks between are
  // EXPECT, not ASSERT, so that a failure still reaches the reset.
  override_pdfium_search_for_testing(PdfiumSearch{"libpdfium-absent.so", {}});
  const std::string expected = "Failed to load PDFium library. Please ensure PDFium is installed.";
  EXPECT_EQ(get_pdf_page_count(path("letter.pdf")).error(), expected);
  EXPECT_EQ(get_pdf_page_size(path("letter.pdf"), 1).error(), expected);
  EXPECT_EQ(render_pdf_page(path("letter.pdf"), 1, 1).error(), expected);
  override_pdfium_search_for_testing(std::nullopt);
}

TEST(PagePixels, SinglePrecisionTruncationSaturates) {
  struct Case {
    float points, factor;
    int32_t pixels;
  };
  // The first two rows pin single precision. 300 / 72 as a float is slightly under 4.1666667;
  // times 612 the float product rounds up to exactly 2550, while times 792 it stays just under
  // 3300 and truncates to 3299. The last three rows matter because C++ leaves converting NaN or an
  // out-of-range float to an integer undefined: NaN must give 0, and the products that overflow
  // must give the int32 limits.
  const Case kCases[] = {
      {612, 300.0f / 72.0f, 2550},
      {792, 300.0f / 72.0f, 3299},
      {612, 1, 612},
      {792, 2, 1584},
      {612, 0, 0},
      {612, -1, -612},
      {612, std::nanf(""), 0},
      {1e30f, 1e9f, std::numeric_limits<int32_t>::max()},
      {-1e30f, 1e9f, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(scaled_pixels(c.points, c.factor), c.pixels) << c.points << " x " << c.factor;
}

}  // namespace
}  // namespace sealbook::pdf_reader
