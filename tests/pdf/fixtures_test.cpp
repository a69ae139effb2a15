// The fixture set itself: each file is written, and the ones that should be PDFs are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"

namespace sealbook::fixtures {
namespace {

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
  const Case kCases[] = {{Fixture::TextLayer, true},    {Fixture::Outlines, true},
                         {Fixture::Scan, true},         {Fixture::Blank, true},
                         {Fixture::EmptyMiddle, true},  {Fixture::TwoReports, true},
                         {Fixture::A4AndRotated, true}, {Fixture::NotPdf, false},
                         {Fixture::Truncated, true},    {Fixture::Encrypted, true}};
  for (const auto& c : kCases) {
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

}  // namespace
}  // namespace sealbook::fixtures
