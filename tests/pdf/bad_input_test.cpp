// Damaged files through every entry point: each call answers a text or an error, never a
// crash, a hang or a leak (the suite also runs under ASan).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/page_ocr.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BadInput, DamagedFilesAnswerWithoutCrashing) {
  test::TempDir dir;
  ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::TextLayer, dir.file("a.pdf")));
  const std::string good = read_all(dir.file("a.pdf"));
  std::string flipped = good;
  // Changes every 97th byte from the middle on and leaves the first half, header included, intact.
  // XOR with a non-zero mask alters each byte it touches.
  for (size_t i = flipped.size() / 2; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  std::string no_xref = good.substr(0, good.rfind("xref"));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"header only", "%PDF-1.7\n"},
      {"a quarter", good.substr(0, good.size() / 4)},
      {"most of it", good.substr(0, good.size() * 19 / 20)},
      {"no xref table", no_xref},
      {"bytes flipped", flipped},
      {"binary noise", std::string(4096, '\xA7')},
  };
  for (const auto& c : kCases) {
    std::string path = dir.file(std::string(c.name) + ".pdf");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the calls below open it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    testing::internal::CaptureStderr();
    auto text = extract_pdf_text(path);
    auto count = get_pdf_page_count(path);
    auto size = get_pdf_page_size(path, 1);
    auto image = render_pdf_page(path, 1, 0.25f);
    testing::internal::GetCapturedStderr();
    // Either outcome is allowed, since a reader may still recover something from a damaged file;
    // only the form of an error is fixed.
    if (!text.ok()) {
      EXPECT_EQ(text.error().kind(), ErrorKind::PdfExtraction) << c.name;
    }
    if (!count.ok()) {
      EXPECT_EQ(count.error().rfind("Failed to load PDF: ", 0), 0u) << c.name;
    }
    if (!size.ok()) {
      EXPECT_EQ(size.error().rfind("Failed to", 0), 0u) << c.name;
    }
    // For the image the success is checked instead: it must be a PNG data URL.
    if (image.ok()) {
      EXPECT_EQ(image.value().rfind("data:image/png;base64,", 0), 0u) << c.name;
    }
  }
  // The loop would accept success throughout, so this pins one certain failure: a file of zero
  // bytes has no page count.
  EXPECT_FALSE(get_pdf_page_count(dir.file("empty.pdf")).ok());
}

}  // namespace
}  // namespace sealbook::pdf_reader
