/*
 * Checks the one-page PDF report and the batch writer that makes one file per record. The PDFs are
 * inspected from outside with the poppler tools: pdfinfo and pdffonts for page and fonts,
 * pdftotext for words and their positions. Layout tests measure in points and compare against
 * millimetre positions or against a second report. The remaining tests cover file names, the error
 * messages, and what is left on disk after a failure.
 */
#include "exporter/report_pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "fixtures/child_process.h"
#include "fixtures/command_output.h"
#include "fixtures/vector_feed.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so 1 mm is about 2.83 points and the 20 mm left
// margin about 56.7.
constexpr double kMm = 72.0 / 25.4;
constexpr double kLeft = 20 * kMm;

// The named folder is removed and made anew on each call, so leftovers cannot satisfy an existence
// check. Calling it twice with one name deletes the files of the first call.
fs::path temp_dir(const std::string& name) {
  auto p = fs::temp_directory_path() / ("sealbook-report-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

using fixtures::command_output;

// Positions are in points, with y growing downwards from the top of the page.
struct Word {
  std::string text;
  double x_min, y_min, x_max, y_max;
};

// Words of the first page with their boxes, from pdftotext -bbox.
std::vector<Word> words_of(const fs::path& pdf) {
  const std::string html = command_output("pdftotext -bbox '" + pdf.string() + "' -");
  std::vector<Word> words;
  // The raw string needs its own delimiter because the pattern contains )" several times, which
  // would end a plain one.
  const std::regex word_re(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word_re); it != std::sregex_iterator(); ++it) {
    words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return words;
}

// Occurrences count from 0, and the counter goes down only on a word whose text matches. The
// result points into the given vector, so that vector must outlive it.
const Word* find(const std::vector<Word>& words, const std::string& text, int occurrence = 0) {
  for (const auto& w : words) {
    if (w.text == text && occurrence-- == 0) return &w;
  }
  return nullptr;
}

// The names and the date also decide the batch file name, Doe_Jane_2024-01-15.pdf, which the tests
// below expect.
FitTestRecord filled_record() {
  FitTestRecord r;
  r.id_number = "1001";
  r.last_name = "Doe";
  r.first_name = "Jane";
  r.company = "Acme";
  r.test_date = "2024-01-15";
  r.glasses = "Yes";
  r.note = "short";
  r.normal_breathing_1_fit_factor = "200";
  r.overall_fit_factor = "150";
  r.overall_pass = "PASS";
  return r;
}

}  // namespace

TEST(ReportPdf, OneA4PageWithTitleAndEmbeddedLiberationFaces) {
  auto path = temp_dir("meta") / "r.pdf";
  ASSERT_FALSE(write_report_pdf(filled_record(), path.string()));
  const std::string info = command_output("pdfinfo '" + path.string() + "'");
  EXPECT_NE(info.find("Title:           Fit Test Report"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos);
  EXPECT_NE(info.find("(A4)"), std::string::npos);
  const std::string fonts = command_output("pdffonts '" + path.string() + "'");
  EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
  // The plus sign ends the prefix that marks an embedded subset, and the trailing space keeps
  // LiberationSans-Bold from matching.
  EXPECT_NE(fonts.find("+LiberationSans "), std::string::npos) << fonts;
  // pdffonts prints yes or no for embedded, subset and Unicode map, so a "no" in any of these
  // columns fails the check.
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << "every face embedded:\n" << fonts;
  for (const char* base14 : {"Helvetica", "Times", "Courier", "Arial"}) {
    EXPECT_EQ(fonts.find(base14), std::string::npos) << base14;
  }
  // Kept beside the test binary for a person to look at.
  command_output("pdftoppm -png -r 72 -singlefile '" + path.string() + "' report_page");
}

TEST(ReportPdf, HeadingCentredAndTableColumnsAtTheirPositions) {
  auto path = temp_dir("layout") / "r.pdf";
  ASSERT_FALSE(write_report_pdf(filled_record(), path.string()));
  auto words = words_of(path);
  const Word* fit = find(words, "FIT");
  const Word* report = find(words, "REPORT");
  ASSERT_TRUE(fit && report);
  // A4 is 210 mm wide, so the middle between the left edge of FIT and the right edge of REPORT
  // must be at 105 mm.
  EXPECT_NEAR((fit->x_min + report->x_max) / 2, 105 * kMm, 1.0);

  struct Column { const char* word; double x; };
  // Each half of the table has its label at the start and its value 34 mm further on; the right
  // half starts at 85 mm, which puts its values at 119 mm.
  const Column columns[] = {{"ID", kLeft}, {"1001", kLeft + 34 * kMm}, {"GLASSES", kLeft + 85 * kMm},
                            {"Yes", kLeft + 119 * kMm}};
  for (const auto& c : columns) {
    const Word* w = find(words, c.word);
    ASSERT_TRUE(w) << c.word;
    EXPECT_NEAR(w->x_min, c.x, 1.0) << c.word;
  }
  // Person rows are one 10-point line apart.
  const Word* id = find(words, "ID");
  const Word* first = find(words, "FIRST", 1);  // the first "FIRST" is the top line
  ASSERT_TRUE(id && first);
  // FIRST is two rows below ID, so the distance is 2 * 11.499, about 23 points.
  EXPECT_NEAR(first->y_min - id->y_min, 2 * 11.499, 0.2);
}

TEST(ReportPdf, EmptyRecordKeepsTheLayout) {
  auto dir = temp_dir("empty");
  ASSERT_FALSE(write_report_pdf(filled_record(), (dir / "full.pdf").string()));
  ASSERT_FALSE(write_report_pdf(FitTestRecord{}, (dir / "empty.pdf").string()));
  auto full = words_of(dir / "full.pdf");
  auto empty = words_of(dir / "empty.pdf");
  // These labels are spread over the page, so a row that shrank or vanished for lack of a value
  // would shift at least the ones below it.
  for (const char* label : {"EXERCISE", "OVERALL", "FITTEST", "MASK", "EFFICIENCY", "DUE", "LOCATION"}) {
    const Word* a = find(full, label);
    const Word* b = find(empty, label);
    ASSERT_TRUE(a && b) << label;
    EXPECT_NEAR(a->y_min, b->y_min, 0.01) << label;
    EXPECT_NEAR(a->x_min, b->x_min, 0.01) << label;
  }
  int breathing = 0;
  for (const auto& w : empty) breathing += w.text == "BREATHING";
  EXPECT_EQ(breathing, 3);  // NORMAL twice, DEEP once
}

TEST(ReportPdf, LongNoteWrapsInItsColumnAndPushesRowsDown) {
  auto dir = temp_dir("wrap");
  FitTestRecord r = filled_record();
  ASSERT_FALSE(write_report_pdf(r, (dir / "short.pdf").string()));
  // The loop adds 15 characters at a time and stops at exactly 600, far more than fits on one line
  // of the column.
  r.note.clear();
  while (r.note.size() < 600) r.note += "wrapping words ";
  ASSERT_FALSE(write_report_pdf(r, (dir / "long.pdf").string()));
  auto words = words_of(dir / "long.pdf");
  for (const auto& w : words) {
    if (w.text == "wrapping") {
      // The value column runs from 34 mm to 85 mm, where the right-hand labels begin; half a point
      // is allowed for rounding.
      EXPECT_GE(w.x_min, kLeft + 34 * kMm - 0.5);
      EXPECT_LE(w.x_max, kLeft + 85 * kMm + 0.5);
    }
  }
  // The words are kept in a variable because find returns a pointer into them.
  const auto short_words = words_of(dir / "short.pdf");
  const Word* before = find(short_words, "TIME");
  const Word* after = find(words, "TIME");
  ASSERT_TRUE(before && after);
  // 50 points is more than four lines of 11.499, so the rows below must have moved by the height
  // of the wrapped note, not by a single line.
  EXPECT_GT(after->y_min, before->y_min + 50);
}

TEST(ReportPdf, UnwritablePathFails) {
  auto bad = temp_dir("bad") / "missing" / "r.pdf";
  EXPECT_EQ(write_report_pdf(FitTestRecord{}, bad.string()),
            "Failed to save PDF: Could not create file " + bad.string());
}

TEST(ReportPdfBatch, FileNames) {
  struct Case { std::string last, first, date, file; };
  const std::vector<Case> cases = {
      {"O'Brien", "Mary Ann", "2024-01-15", "O_Brien_Mary_Ann_2024-01-15.pdf"},
      {"Doe", "John", "1/15/2024", "Doe_John_1_15_2024.pdf"},
      {"", "", "", "__.pdf"},
      {"Παπαδόπουλος", "Ελένη", "2024", "Παπαδόπουλος_Ελένη_2024.pdf"},
      {"王", "小明", "2024", "王_小明_2024.pdf"},
      {"Müller\\x", "José.", "a:b", "Müller_x_José__a_b.pdf"},
  };
  for (const auto& c : cases) {
    auto dir = temp_dir("names");
    FitTestRecord r;
    r.last_name = c.last;
    r.first_name = c.first;
    r.test_date = c.date;
    auto result = write_report_pdfs({r}, dir.string() + "/");
    // The message is evaluated only when the check fails, which is when the optional holds a
    // value, so the dereference is valid.
    EXPECT_FALSE(result.error) << *result.error;
    EXPECT_TRUE(fs::exists(dir / c.file)) << c.file;
  }
}

TEST(ReportPdfBatch, MissingFolderCollisionsAndFailurePartWay) {
  auto missing = temp_dir("batch") / "nope";
  // The folder is checked even when there are no records to write.
  EXPECT_EQ(write_report_pdfs({}, missing.string()).error, "Directory does not exist: " + missing.string());

  auto dir = temp_dir("collide");
  // Three equal records want the same name: the first gets it plain and the others get _2 and _3,
  // so no report overwrites another.
  FitTestRecord a = filled_record(), b = filled_record(), c = filled_record();
  auto result = write_report_pdfs({a, b, c}, dir.string());
  EXPECT_EQ(result.written, 3u);
  EXPECT_TRUE(fs::exists(dir / "Doe_Jane_2024-01-15.pdf"));
  EXPECT_TRUE(fs::exists(dir / "Doe_Jane_2024-01-15_2.pdf"));
  EXPECT_TRUE(fs::exists(dir / "Doe_Jane_2024-01-15_3.pdf"));

  auto part = temp_dir("partway");
  FitTestRecord third;
  third.last_name = "C";
  // The folder already holding that name is not avoided with a number; creating the file fails.
  fs::create_directories(part / "C__.pdf");  // a folder where the third report must go
  FitTestRecord first, second;
  first.last_name = "A";
  second.last_name = "B";
  auto failed = write_report_pdfs({first, second, third}, part.string());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(*failed.error, "Failed to save PDF: Could not create file " + (part / "C__.pdf").string());
  // Reports written before the failure stay in place.
  EXPECT_TRUE(fs::exists(part / "A__.pdf"));
  EXPECT_TRUE(fs::exists(part / "B__.pdf"));
}

using fixtures::with_file_size_limit;

TEST(ReportPdf, AWriteThatFailsIsReportedAndLeavesNoFile) {
  auto dir = temp_dir("limit");
  const auto path = dir / "r.pdf";
  // The page is some tens of kilobytes (the embedded font subsets): 4 KiB cuts it short.
  EXPECT_EQ(with_file_size_limit(4096, [&] { return write_report_pdf(filled_record(), path.string()).value_or("ok"); }),
            "Failed to save PDF: File too large");
  EXPECT_FALSE(fs::exists(path));

  // The error and the count are joined into one string, the form in which the callback hands its
  // result back.
  const std::string batch = with_file_size_limit(4096, [&] {
    auto result = write_report_pdfs({filled_record(), filled_record()}, dir.string());
    return result.error.value_or("ok") + " / " + std::to_string(result.written);
  });
  EXPECT_EQ(batch, "Failed to save PDF: File too large / 0");
  EXPECT_TRUE(fs::is_empty(dir)) << "the failing record ends the batch and leaves nothing behind";

  // A device that is always full: the error is told and the device itself is left alone.
  EXPECT_EQ(write_report_pdf(filled_record(), "/dev/full"),
            "Failed to save PDF: No space left on device");
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(ReportPdf, NoncharactersAreDrawnAsReplacementCharacters) {
  struct Case { const char* name; std::string text; };
  // The cases take noncharacters from different places: the end of the basic plane, the separate
  // block at U+FDD0, and a higher plane that needs four UTF-8 bytes. Each must show up as U+FFFD,
  // which is EF BF BD, with the text on both sides intact.
  const Case cases[] = {
      {"U+FFFE", "Ann\xEF\xBF\xBEMarie"},
      {"U+FFFF", "Ann\xEF\xBF\xBFMarie"},
      {"U+FDD0", "Ann\xEF\xB7\x90Marie"},
      {"U+1FFFF", "Ann\xF0\x9F\xBF\xBFMarie"},
  };
  for (const auto& c : cases) {
    auto dir = temp_dir("nonchar");
    FitTestRecord r = filled_record();
    r.company = c.text;
    auto error = write_report_pdf(r, (dir / "r.pdf").string());
    ASSERT_FALSE(error) << c.name << ": " << *error;
    EXPECT_NE(command_output("pdftotext '" + (dir / "r.pdf").string() + "' -")
                  .find("Ann\xEF\xBF\xBDMarie"),
              std::string::npos)
        << c.name;
  }

  // In a batch the records after such a one are written too.
  auto dir = temp_dir("nonchar-batch");
  FitTestRecord odd = filled_record(), after = filled_record();
  // Here the odd character is in the last name, so it goes into the file name as well as onto the
  // page.
  odd.last_name = "Odd\xEF\xBF\xBE";
  after.last_name = "After";
  auto result = write_report_pdfs({odd, after}, dir.string());
  EXPECT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.written, 2u);
  EXPECT_TRUE(fs::exists(dir / "After_Jane_2024-01-15.pdf"));
}
