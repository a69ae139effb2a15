// Report imports of files unlike our own cairo fixtures: hand-written PDFs with base-14 fonts, a
// Type 3 font that maps to no Unicode, scans with a scanner's footer line in their text layer,
// column-layout scans with a blank cell, two reports in one file and names beyond ASCII. Each
// goes through process_pdf, process_pdf_batch and the folder scan, which must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/handmade_pdf.h"
#include "fixtures/temp_store.h"
#include "watcher/watcher.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

Answer call(CommandId id, const Json& args, AppHandle& app) {
  return test_support::call_command(id, args, app);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before an import opens it. Binary mode keeps the PDF bytes unchanged on platforms that translate
// line ends.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What one fixture must give: the stored fields, or the failure text.
struct Expected {
  // The keys also serve as column names in the query of expect_record, so they must match both. An
  // empty map marks a case whose import must fail.
  std::map<std::string, std::string> fields;  // record JSON key -> value
  std::string message;                        // the success message, or the error text
};

struct Case {
  std::string name;
  std::string pdf;
  Expected expected;
};

// Takes the last name first, while stored() takes the first name first; a swapped pair would still
// compile. Fields not set here keep the fixture's defaults, on which the dates in person() depend.
fixtures::HandmadeReport named(std::string last, std::string first, std::string id) {
  fixtures::HandmadeReport r;
  r.last_name = std::move(last);
  r.first_name = std::move(first);
  r.id_number = std::move(id);
  return r;
}

std::string stored(const std::string& first, const std::string& last, const std::string& id) {
  return "Successfully processed: " + first + " " + last + " (" + id + ")";
}

// Gives the stored form of a printed report for a sample of its fields. Both dates are constants,
// not taken from the report, so a case that changes a date must correct the map itself. The pass
// mark is translated: "Yes" is stored as "Y", anything else is expected as "N".
std::map<std::string, std::string> person(const fixtures::HandmadeReport& r) {
  return {{"id_number", r.id_number},
          {"last_name", r.last_name},
          {"first_name", r.first_name},
          {"test_date", "2024-06-05"},
          {"test_time", r.test_time},
          {"due_date", "2025-06-05"},
          {"company", r.company},
          {"normal_breathing_1_fit_factor", r.fit_factors[0]},
          {"deep_breathing_fit_factor", r.fit_factors[1]},
          {"bending_over_fit_factor", r.fit_factors[5]},
          {"normal_breathing_2_fit_factor", r.fit_factors[6]},
          {"bending_over_pass", r.passes[5] == "Yes" ? "Y" : "N"},
          {"overall_fit_factor", r.overall_fit_factor}};
}

// The footer has a date and a time of its own, so the text layer is neither empty nor free of
// report-like values, yet it names no person and no exercise.
const char* kFooter = "Scanned by DocuScan 3000 on 2024-06-05 14:31";
// The count is 0, not a smaller number of good rows: one blank cell in a column makes the import
// give up the whole table.
const char* kNoExerciseRows =
    "PDF validation failed: Invalid PDF format. Found only 0 complete exercise tests with data, expected at "
    "least 3";

// Builds the list both commands run through. Each imported report has its own name and id number,
// because all cases of a run go into one store and must not meet as duplicates.
std::vector<Case> cases() {
  using fixtures::handmade_pdf;
  using fixtures::HandmadeFont;
  std::vector<Case> out;

  const auto plain = named("Walsh", "Maeve", "4711");
  out.push_back({"plain.pdf", handmade_pdf(fixtures::report_lines(plain)),
                 {person(plain), stored("Maeve", "Walsh", "4711")}});

  const auto oneil = named("O'Neil", "Sean", "4712");
  out.push_back({"oneil.pdf", handmade_pdf(fixtures::report_lines(oneil)),
                 {person(oneil), stored("Sean", "O'Neil", "4712")}});
  // The typographic apostrophe is expected back as it was printed, not turned into the ASCII one
  // of the case before.
  const auto curly = named("O\u2019Brien", "Aoife", "4713");
  out.push_back({"obrien.pdf", handmade_pdf(fixtures::report_lines(curly)),
                 {person(curly), stored("Aoife", "O\u2019Brien", "4713")}});
  const auto muller = named("M\u00FCller-L\u00FCdenscheidt", "J\u00FCrgen", "4714");
  out.push_back({"mueller.pdf", handmade_pdf(fixtures::report_lines(muller)),
                 {person(muller), stored("J\u00FCrgen", "M\u00FCller-L\u00FCdenscheidt", "4714")}});
  const auto zoe = named("Quinn", "Zo\u00EB", "4715");
  out.push_back({"zoe.pdf", handmade_pdf(fixtures::report_lines(zoe)),
                 {person(zoe), stored("Zo\u00EB", "Quinn", "4715")}});
  // Here the name is "e" followed by the combining mark U+0308, while the case above uses the
  // single character U+00EB. Both look alike on the page, but the stored bytes must stay in the
  // form the file has.
  const auto zoe_decomposed = named("Quinn", "Zoe\u0308", "4716");
  out.push_back({"zoe-decomposed.pdf",
                 handmade_pdf(fixtures::report_lines(zoe_decomposed), HandmadeFont::Decomposed),
                 {person(zoe_decomposed), stored("Zoe\u0308", "Quinn", "4716")}});

  // Two reports in one file: only the first is read, and the message says so.
  auto first = named("Byrne", "Ciara", "5001");
  first.due_date = "";  // a gap the second report must not fill
  // This report keeps its default due date. If its lines leaked into the first record, the blank
  // due date would come back as 2025-06-05 and the comparison would fail.
  auto second = named("Doyle", "Liam", "5002");
  std::vector<fixtures::TextLine> both = fixtures::report_lines(first, 810);
  for (auto& line : fixtures::report_lines(second, 400)) both.push_back(line);
  // person() fills in the constant due date whatever the report holds, so the gap has to be put
  // into the expected fields by hand.
  auto first_fields = person(first);
  first_fields["due_date"] = "";
  out.push_back({"two-reports.pdf", handmade_pdf(both),
                 {first_fields, stored("Ciara", "Byrne", "5001") +
                                    " (1 of 2 reports in this file; the others were not imported)"}});

  // Text layers that are no report: OCR reads the page instead.
  const auto footer = named("Kelly", "Nora", "6001");
  // The report itself is only in the scanned picture, and the footer is the text layer. The
  // expected fields can therefore come only from OCR, although the file does have text to extract.
  out.push_back({"scan-with-footer.pdf",
                 fixtures::scanned_pdf(handmade_pdf(fixtures::report_lines(footer)), 300, kFooter),
                 {person(footer), stored("Nora", "Kelly", "6001")}});
  const auto type3 = named("Ryan", "Orla", "6002");
  out.push_back({"no-unicode-map.pdf",
                 handmade_pdf(fixtures::report_lines(type3), HandmadeFont::NoUnicodeMap),
                 {person(type3), stored("Orla", "Ryan", "6002")}});

  // Column layouts: complete, the table is rebuilt; with a blank cell, nothing is shifted.
  const auto columns = named("Burke", "Eimear", "7001");
  out.push_back({"columns.pdf",
                 fixtures::scanned_pdf(handmade_pdf(fixtures::column_report_lines(columns)), 300),
                 {person(columns), stored("Eimear", "Burke", "7001")}});
  // With entry 2 blank, the column holds one value fewer than there are exercises. Filling by
  // position would give exercise 2 the value of exercise 3, and so on down the table, so a failure
  // is expected instead of a record with wrong values.
  auto blank_ff = named("Moran", "Declan", "7002");
  blank_ff.fit_factors[2] = "";
  out.push_back({"columns-blank-fit-factor.pdf",
                 fixtures::scanned_pdf(handmade_pdf(fixtures::column_report_lines(blank_ff)), 300),
                 {{}, kNoExerciseRows}});
  // The gap is now in the pass column and further down. Entries 0 to 3 would still line up, but no
  // part of the table is kept.
  auto blank_pass = named("Nolan", "Grainne", "7003");
  blank_pass.passes[4] = "";
  out.push_back({"columns-blank-pass.pdf",
                 fixtures::scanned_pdf(handmade_pdf(fixtures::column_report_lines(blank_pass)), 300),
                 {{}, kNoExerciseRows}});
  return out;
}

// Returns void because ASSERT_TRUE leaves the function it stands in. A case without a record id
// thus ends only this helper, and the caller goes on with the next case.
void expect_record(const fixtures::TempStore& store, const Json& answer, const Case& c) {
  ASSERT_TRUE(answer["record_id"].is_number_integer()) << c.name << ": " << answer;
  const int64_t id = answer["record_id"].get<int64_t>();
  for (const auto& [column, value] : c.expected.fields) {
    EXPECT_EQ(store.query_text("SELECT " + column + " FROM fit_tests WHERE id = " + std::to_string(id)), value)
        << c.name << ": " << column;
  }
}

}  // namespace

// Sends the same files through both commands and brings their answers into one form, so that a
// single set of checks shows whether the two agree.
TEST(ImportCorrectness, HandmadeReportsThroughProcessPdfAndTheBatch) {
  const std::vector<Case> all = cases();
  for (const char* command : {"process_pdf", "process_pdf_batch"}) {
    // A new store for each command: in a shared one, the second command would find the records of
    // the first and answer with duplicates.
    fixtures::TempStore store;
    test_support::FakeApp app;
    std::vector<std::string> paths;
    for (const Case& c : all) {
      ASSERT_FALSE(c.pdf.empty()) << c.name;
      paths.push_back((store.root() / c.name).string());
      write_file(paths.back(), c.pdf);
    }
    std::vector<Json> answers;
    // The capture spans all imports of this command. The text is needed for the check after the
    // loop and is printed when a message differs.
    testing::internal::CaptureStderr();
    if (std::string(command) == "process_pdf") {
      for (const std::string& path : paths) {
        Answer a = call(CommandId::process_pdf, {{"path", path}}, app);
        // process_pdf reports a failed import as an error answer, whereas the batch answers as a
        // whole and puts the failure text in the entry's message. Both are rewritten to an object
        // with an "error" key.
        answers.push_back(a.ok() ? a.json() : Json{{"error", a.error_text()}});
      }
    } else {
      Answer a = call(CommandId::process_pdf_batch, {{"paths", paths}}, app);
      ASSERT_TRUE(a.ok()) << a.error_text();
      for (const Json& one : a.json()) {
        answers.push_back(one["success"] == true ? one : Json{{"error", one["message"]}});
      }
    }
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // Setting this environment variable prints the text extracted from each file. It extracts
    // again, after the capture has ended, so these diagnostics do not mix with the ones checked
    // below.
    if (std::getenv("SEALBOOK_SHOW_OCR")) {
      for (const std::string& path : paths) {
        std::cout << "== " << path << "\n" << pdf_reader::extract_pdf_text(path).value_or("<none>") << "\n";
      }
    }
    // Answers are matched to cases by position, so the counts must agree before the loop indexes
    // both.
    ASSERT_EQ(answers.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const Case& c = all[i];
      SCOPED_TRACE(std::string(command) + " " + c.name);
      if (c.expected.fields.empty()) {
        // value() gives "" when the key is absent. A report that should have failed but was
        // imported then shows up as a mismatch, with the whole answer printed.
        EXPECT_EQ(answers[i].value("error", ""), c.expected.message) << answers[i];
        continue;
      }
      EXPECT_EQ(answers[i].value("message", ""), c.expected.message) << answers[i] << "\n" << diagnostics;
      expect_record(store, answers[i], c);
    }
    // This looks at the output of the whole run, so it shows that the check for short columns
    // fired at least once, not for which file.
    EXPECT_NE(diagnostics.find("OCR reconstruct: a column holds fewer values than exercises"), std::string::npos);
  }
}

// Calls the scan directly with process_file as the import step, without an application or a
// command. Its success text carries the test date where process_pdf gives the id number.
TEST(ImportCorrectness, TheFolderScanReadsTheSameWay) {
  fixtures::TempStore store;
  const fs::path folder = store.root() / "scan";
  fs::create_directories(folder);
  auto first = named("Byrne", "Ciara", "5001");
  std::vector<fixtures::TextLine> both = fixtures::report_lines(first, 810);
  for (auto& line : fixtures::report_lines(named("Doyle", "Liam", "5002"), 400)) both.push_back(line);
  write_file(folder / "two.pdf", fixtures::handmade_pdf(both));
  write_file(folder / "footer.pdf",
             fixtures::scanned_pdf(fixtures::handmade_pdf(fixtures::report_lines(named("Kelly", "Nora", "6001"))),
                                   300, kFooter));
  testing::internal::CaptureStderr();
  auto scanned = scan_folder(folder.string(), false, process_file);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<std::vector<ProcessResult>>(scanned));
  // Results are keyed by file name, so the order in which the folder is listed does not matter. A
  // file with no result reads as an empty message and fails its comparison.
  std::map<std::string, std::string> messages;
  for (const auto& r : std::get<std::vector<ProcessResult>>(scanned)) {
    messages[fs::path(r.path).filename().string()] = r.message;
  }
  EXPECT_EQ(messages["two.pdf"],
            "Successfully imported: Ciara Byrne (2024-06-05) (1 of 2 reports in this file; the others were not imported)");
  EXPECT_EQ(messages["footer.pdf"], "Successfully imported: Nora Kelly (2024-06-05)");
  // The first report keeps its due date in this test, and the stored row is looked up by its id
  // number.
  EXPECT_EQ(store.query_text("SELECT due_date FROM fit_tests WHERE id_number = '5001'"), "2025-06-05");
}

TEST(ImportCorrectness, ATextLayerThatIsNoReportIsStillTheAnswerWhenNothingElseReads) {
  // A one-line text layer over a blank page: OCR finds nothing, so the first text answers and
  // the parse names what it lacks, as before.
  fixtures::TempStore store;
  const fs::path path = store.root() / "footer-only.pdf";
  write_file(path, fixtures::scanned_pdf(fixtures::handmade_pdf({}), 100, kFooter));
  testing::internal::CaptureStderr();
  auto text = pdf_reader::extract_pdf_text(path.string());
  const std::string lines = testing::internal::GetCapturedStderr();
  // Extraction must succeed here although the text is no report; rejecting it is left to the
  // parse.
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->find("DocuScan 3000"), std::string::npos) << *text;
  // The returned text alone would not show that anything else was tried. These two diagnostics do:
  // the first text was judged to be no report, and OCR was reached before that text was returned
  // after all.
  EXPECT_NE(lines.find("Poppler text for " + path.string() + " is no report, trying MuPDF fallback"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("OCR: Processing"), std::string::npos) << lines;
}
