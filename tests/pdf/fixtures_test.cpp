// The fixture set itself: each file is written, and the ones that should be PDFs are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"

namespace sealbook::fixtures {
namespace {

// The buffer is cut to the number of bytes read, so a file shorter than n gives a shorter string
// and one that cannot be opened gives an empty one. Neither can match "%PDF-" by leftover padding.
std::string head_of(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

TEST(ReportFixtures, EveryFixtureIsWritten) {
  test::TempDir dir;
  struct Case {
    Fixture fixture;
    bool is_pdf;
  };
  // The flag speaks of the first five bytes alone: the truncated and the encrypted file still
  // begin with a PDF header, and only NotPdf must lack it.
  const Case kCases[] = {{Fixture::TextLayer, true},    {Fixture::Outlines, true},
                         {Fixture::Scan, true},         {Fixture::Blank, true},
                         {Fixture::EmptyMiddle, true},  {Fixture::TwoReports, true},
                         {Fixture::A4AndRotated, true}, {Fixture::NotPdf, false},
                         {Fixture::Truncated, true},    {Fixture::Encrypted, true}};
  for (const auto& c : kCases) {
    // The enum's number goes into the name, so each case writes a file of its own and no case can
    // pass on what an earlier one left.
    std::string path = dir.file("f" + std::to_string(static_cast<int>(c.fixture)) + ".pdf");
    std::string error;
    ASSERT_TRUE(write_fixture(c.fixture, path, &error)) << error;
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(head_of(path, 5) == "%PDF-", c.is_pdf) << path;
  }
}

TEST(ReportFixtures, MissingFolderIsAnError) {
  std::string error;
  EXPECT_FALSE(write_report_pdf("/nonexistent-folder/x.pdf", sample_record(),
                                ReportRender::TextLayer, &error));
  EXPECT_FALSE(error.empty());
}

// A speck that finds no row would leave its page clean, and a test of it would pass unseen.
TEST(ReportFixtures, CellGapSpeckNeedsItsRowAndCell) {
  test::TempDir dir;
  struct Case {
    CellGapSpeck speck;
    ReportRender render;
    bool written;
  };
  // The last two cases must be refused, one for its row text and one for its cell number: "MODEL"
  // with cell 0 is written, "MODEL NUMBER" with 0 and "MODEL" with 3 are not.
  const Case kCases[] = {{{"MODEL", 0}, ReportRender::TextLayer, true},
                         {{"NORMAL BREATHING", 2}, ReportRender::Outlines, true},
                         {{"MODEL NUMBER", 0}, ReportRender::Scan, false},
                         {{"MODEL", 3}, ReportRender::TextLayer, false}};
  for (const auto& c : kCases) {
    FixturePage page;
    page.record = sample_record();
    page.render = c.render;
    page.cell_gap_specks = {c.speck};
    std::string error;
    EXPECT_EQ(write_pdf(dir.file("speck.pdf"), {page}, &error), c.written)
        << c.speck.row << " " << c.speck.after;
    // The error text must be empty exactly when the write succeeded, so a refusal has to give its
    // reason.
    EXPECT_EQ(error.empty(), c.written) << error;
  }
}

}  // namespace
}  // namespace sealbook::fixtures
