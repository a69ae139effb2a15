// sealbook-fixtures writes the test fixtures into a folder for tests that run outside C++
// (browser tests, benchmarks), and prints a JSON object {name: absolute path} of what it wrote:
//   sealbook-fixtures <folder>
//   sealbook-fixtures --records N --spread [--today YYYY-MM-DD] <folder>
// The second form writes only <folder>/portacount-spread-N.csv and prints its path as a JSON
// string. Names and file names are stable: tests look files up by name. Exit status: 0 done,
// 1 a file could not be written, 2 bad arguments. Test-only; never installed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/portacount_csv.h"
#include "fixtures/portacount_spread.h"
#include "fixtures/report_pdf.h"

namespace {

namespace fs = std::filesystem;
namespace fx = sealbook::fixtures;

constexpr int kDone = 0;
constexpr int kWriteFailed = 1;
constexpr int kUsage = 2;

// One fixture: its name, its file (relative to the folder) and how it is written.
struct Entry {
  std::string name;
  std::string file;
  std::string what;
  // Called by write_all with an absolute path whose parent folder already exists. It returns false
  // on failure, with the reason in *error. Each closure owns its data, so an Entry stays usable
  // after the function that built it has returned.
  std::function<bool(const std::string& path, std::string* error)> write;
};

// Binary mode keeps the CRLF line ends and the deliberately invalid bytes exactly as given. The
// flush comes before the test because << may only fill the buffer, so a full disk could otherwise
// go unnoticed. A stream that has failed stays failed, so this one test also covers a file that
// could not be opened.
bool write_text(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (out.flush()) return true;
  if (error) *error = "cannot write " + path;
  return false;
}

// Sets only the record and the render mode; size and rotation keep the defaults of FixturePage,
// which is why entries() adjusts the rotated page by hand.
fx::FixturePage report_page(int cast, fx::ReportRender render = fx::ReportRender::TextLayer) {
  fx::FixturePage page;
  page.record = fx::cast_record(cast);
  page.render = render;
  return page;
}

// A scanned report of cast member n followed by `blanks` scanned empty sheets: a file whose OCR
// takes long enough to be watched page by page.
std::vector<fx::FixturePage> long_scan_pages(int cast, int blanks) {
  std::vector<fx::FixturePage> pages{report_page(cast, fx::ReportRender::Scan)};
  fx::FixturePage blank;
  blank.kind = fx::FixturePage::Kind::Blank;
  // blanks must not be negative, since the cast to size_t would turn -1 into an enormous count.
  // With blanks = 7 the file has 8 pages, the number its description in entries() gives.
  pages.insert(pages.end(), static_cast<size_t>(blanks), blank);
  return pages;
}

// "NAME SURNAME, COMPANY, ID n" of cast member n, for the help text.
std::string who(int cast) {
  // Reads the same cast record that report_page puts on the page, so the description and the
  // report agree as long as both are given the same number.
  auto r = fx::cast_record(cast);
  return r.first_name + " " + r.last_name + ", " + r.company + ", ID " + r.id_number +
         (r.overall_pass == "N" ? ", failed" : "");
}

Entry pdf(std::string name, std::string file, std::string what,
          std::vector<fx::FixturePage> pages) {
  // The closure takes the pages over and writes the PDF only when it is called, so building the
  // list for the help text writes no file.
  return {std::move(name), std::move(file), std::move(what),
          [pages = std::move(pages)](const std::string& path, std::string* error) {
            return fx::write_pdf(path, pages, error);
          }};
}

Entry standard(std::string name, std::string file, std::string what, fx::Fixture fixture) {
  return {std::move(name), std::move(file), std::move(what),
          [fixture](const std::string& path, std::string* error) {
            return fx::write_fixture(fixture, path, error);
          }};
}

// Unlike a PDF, the content is complete before the entry exists: each call of entries() builds
// every CSV text, even when only the help is printed.
Entry text(std::string name, std::string file, std::string what, std::string content) {
  return {std::move(name), std::move(file), std::move(what),
          [content = std::move(content)](const std::string& path, std::string* error) {
            return write_text(path, content, error);
          }};
}

// PortaCount rows of which some are not valid UTF-8: the import counts them as errors and
// lists at most ten of them.
std::string bad_rows_csv() {
  std::string out = "\xEF\xBB\xBF" + fx::csv_line(fx::portacount_columns());
  for (int i = 0; i < 20; ++i) {
    auto cells = fx::portacount_row(5000 + i);
    // The bytes FF and FE never occur in valid UTF-8. Rows 0, 5, 10 and 15 are left alone, so 4 of
    // the 20 rows stay valid and 16 are bad, as the description of csv-bad-rows says; change the
    // loop and that text together.
    if (i % 5 != 0) cells[1] += "\xFF\xFE";
    out += fx::csv_line(cells);
  }
  return out;
}

// A CSV that is not a PortaCount export.
std::string unknown_layout_csv() {
  return "Name,Date,Score\r\nAda,2024-01-02,9\r\nBen,2024-02-03,7\r\n";
}

// The cast numbers are spent once each, so that every report records a distinct test.
std::vector<Entry> entries() {
  using R = fx::ReportRender;
  fx::FixturePage rotated = report_page(12);
  rotated.width_pt = fx::kLetterWidthPt;
  rotated.height_pt = fx::kLetterHeightPt;
  rotated.rotate = 90;
  // The order here is the order of writing, of the JSON keys and of the help text. Names must be
  // unique and must not be "folder", because write_all uses them as keys and a second use would
  // replace the first path. Files must differ too, or a later entry would overwrite an earlier
  // one.
  return {
      pdf("text-1", "report-garcia.pdf", "text-layer report, " + who(0),
          {report_page(0)}),
      pdf("text-2", "report-chen.pdf", "text-layer report, " + who(1),
          {report_page(1)}),
      pdf("text-3", "report-okafor.pdf", "text-layer report, " + who(2),
          {report_page(2)}),
      pdf("text-fail", "report-kowalski.pdf",
          "text-layer report, " + who(3), {report_page(3)}),
      pdf("caps", "REPORT-CAPS.PDF", "text-layer report named in capitals, " + who(4),
          {report_page(4)}),
      standard("sample", "report-sample.pdf",
               "the standard sample report (ID 12345, JOHN SMITH, ACME CORP)",
               fx::Fixture::TextLayer),
      standard("a4", "report-a4.pdf", "one A4 text-layer report page (the sample report)",
               fx::Fixture::TextLayer),
      pdf("outlines", "outlines.pdf", "drawn as outlines, no text layer (OCR only), " + who(5),
          {report_page(5, R::Outlines)}),
      pdf("scan-1", "scan-1.pdf", "300-dpi image-only scan, " + who(6), {report_page(6, R::Scan)}),
      pdf("scan-2", "scan-2.pdf", "300-dpi image-only scan, " + who(7), {report_page(7, R::Scan)}),
      pdf("scan-3", "scan-3.pdf", "300-dpi image-only scan, " + who(8), {report_page(8, R::Scan)}),
      pdf("scan-4", "scan-4.pdf", "300-dpi image-only scan, " + who(9),
          {report_page(9, R::Scan)}),
      pdf("long-scan", "long-scan.pdf",
          "300-dpi image-only scan of 8 pages: a report, " + who(16) + ", then 7 blank pages",
          long_scan_pages(16, 7)),
      pdf("two-reports", "two-reports.pdf", "two reports in one file: " + who(10) + "; " + who(11),
          {report_page(10), report_page(11)}),
      pdf("rotated", "rotated-letter.pdf", "a US Letter report page with /Rotate 90, " + who(12), {rotated}),
      standard("a4-and-rotated", "a4-and-rotated.pdf",
               "an A4 report page, then a Letter caption page with /Rotate 90",
               fx::Fixture::A4AndRotated),
      standard("blank", "blank.pdf", "one blank A4 page", fx::Fixture::Blank),
      standard("empty-middle", "empty-middle.pdf", "report, blank page, caption page",
               fx::Fixture::EmptyMiddle),
      standard("annotated", "annotated.pdf", "a Letter page with an annotation and a form field",
               fx::Fixture::Annotated),
      standard("encrypted", "encrypted.pdf",
               std::string("encrypted, user password \"") + fx::kEncryptedPassword + "\"",
               fx::Fixture::Encrypted),
      standard("encrypted-empty-password", "encrypted-empty-password.pdf",
               "encrypted with an empty user password: opens without one",
               fx::Fixture::EncryptedEmptyUserPassword),
      standard("truncated", "truncated.pdf", "the first half of a report PDF",
               fx::Fixture::Truncated),
      standard("not-pdf", "not-a-pdf.pdf", "a text file named .pdf", fx::Fixture::NotPdf),
      standard("broken-caps", "BROKEN.PDF", "a truncated PDF named in capitals",
               fx::Fixture::Truncated),
      {"picture", "picture.png", "a 240 x 120 PNG picture, one colour (#1E66F5)",
       [](const std::string& path, std::string* error) {
         return fx::write_png_picture(path, 240, 120, 0x1E66F5, error);
       }},
      pdf("folder-a", "reports-folder/folder-a.pdf", "in the folder: text-layer report, " + who(13),
          {report_page(13)}),
      pdf("folder-b", "reports-folder/FOLDER-B.PDF",
          "in the folder: named in capitals, " + who(14), {report_page(14)}),
      text("folder-notes", "reports-folder/notes.txt", "in the folder: a text file",
           "not a report\n"),
      pdf("folder-nested", "reports-folder/nested/folder-c.pdf",
          "in a sub-folder of the folder: " + who(15), {report_page(15)}),
      text("csv", "portacount.csv", "PortaCount export, 25 rows (portacount_csv(25))",
           fx::portacount_csv(25)),
      text("csv-duplicates", "portacount-again.csv",
           "the first 10 rows of portacount.csv again: all duplicates after it",
           fx::portacount_csv(10)),
      text("csv-unknown", "unknown-layout.csv", "a CSV that is no PortaCount export",
           unknown_layout_csv()),
      text("csv-bad-rows", "bad-rows.csv",
           "PortaCount export of 20 rows, 16 with invalid UTF-8 (errors)", bad_rows_csv()),
  };
}

// The folder entry: every file of the sub-folder at once, under its own name.
constexpr std::string_view kFolderName = "folder";
// Must stay equal to the folder part of the folder-* entries: write_all prints this path without
// creating it, and it exists only because those entries were written.
constexpr std::string_view kFolderPath = "reports-folder";

// Goes to standard output for --help but to standard error after a bad argument, so a caller that
// parses standard output never meets help text in place of JSON.
void print_help(std::ostream& out) {
  out << "usage: sealbook-fixtures <folder>\n"
         "       sealbook-fixtures --records N --spread [--today YYYY-MM-DD] <folder>\n\n"
         "Writes every fixture into <folder> and prints {name: absolute path} as JSON.\n"
         "The second form writes <folder>/portacount-spread-N.csv: N PortaCount rows over\n"
         "about 200 companies, 40 respirators and 25 operators, tested over the three years\n"
         "before today (or --today), and prints its path as a JSON string.\n\nNames:\n";
  for (const auto& e : entries()) out << "  " << e.name << "  " << e.file << "  " << e.what << "\n";
  out << "  " << kFolderName << "  " << kFolderPath
      << "/  the folder of folder-a, folder-b, folder-notes and folder-nested\n";
}

// Returns the exit status so that main can report and leave in one statement.
int usage(std::string_view why) {
  std::cerr << "sealbook-fixtures: " << why << "\n";
  print_help(std::cerr);
  return kUsage;
}

std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // The %c catches anything after the day: "2024-01-02" converts 3 fields and passes, while
  // "2024-01-123" reads day 12, then "3" as a fourth field, and is refused. The widths are upper
  // limits, so "2024-1-2" passes as well. The copy into a std::string supplies the terminating NUL
  // that sscanf needs and a string_view does not promise.
  if (std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                  std::chrono::day(d)};
  // The scan checks only the shape; this refuses days that do not exist, such as 2024-02-30.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

int write_spread(const fs::path& folder, int records, std::chrono::sys_days today) {
  fs::path file = folder / ("portacount-spread-" + std::to_string(records) + ".csv");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  fx::write_portacount_spread_csv(out, records, today);
  // A file that could not be opened also shows up here, after the rows have been generated. The
  // path is printed only once the flush has succeeded.
  if (!out.flush()) {
    std::cerr << "sealbook-fixtures: cannot write " << file.string() << "\n";
    return kWriteFailed;
  }
  // Dumping through the JSON library adds the quotes and escapes characters such as a backslash or
  // a quote in the path.
  std::cout << nlohmann::json(file.string()).dump() << "\n";
  return kDone;
}

// Stops at the first failure and leaves the files written so far in place. The JSON is printed
// only at the end, so standard output carries the whole map or nothing. An ordered_json keeps the
// order of entries(), where the plain json type would sort the keys.
int write_all(const fs::path& folder) {
  nlohmann::ordered_json written = nlohmann::ordered_json::object();
  for (const auto& e : entries()) {
    fs::path file = folder / e.file;
    std::error_code ec;
    // Done for each entry because some lie in sub-folders. The returned bool is false for a folder
    // that already exists, so only ec tells a failure; when it is set, the write below is skipped.
    fs::create_directories(file.parent_path(), ec);
    std::string error;
    if (ec || !e.write(file.string(), &error)) {
      std::cerr << "sealbook-fixtures: " << e.name << ": "
                << (ec ? ec.message() : error) << "\n";
      return kWriteFailed;
    }
    written[e.name] = file.string();
  }
  written[std::string(kFolderName)] = (folder / kFolderPath).string();
  std::cout << written.dump() << "\n";
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> records;
  std::optional<std::chrono::sys_days> today;
  bool spread = false;
  std::optional<std::string> folder;
  // Options and the folder may come in any order, and a repeated option takes its last value.
  // Arguments are judged from left to right, so --help wins only over what follows it.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help(std::cout);
      return kDone;
    }
    if (arg == "--spread") {
      spread = true;
    } else if (arg == "--records" || arg == "--today") {
      if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
      // The next argument is taken as the value even if it starts with a dash: "--records -5"
      // reads -5, which the range check below then refuses.
      std::string value = argv[++i];
      if (arg == "--today") {
        today = parse_day(value);
        if (!today) return usage("--today takes YYYY-MM-DD: " + value);
        continue;
      }
      size_t used = 0;
      // Starting at -1 makes every failed conversion fail the check below. An empty value throws
      // and leaves used equal to its size, 0, so only n < 0 refuses it. "12x" converts to 12 with
      // used = 2 against a size of 3 and is refused; "0" is accepted.
      int n = -1;
      try {
        n = std::stoi(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || n < 0) return usage("--records takes a count: " + value);
      records = n;
    } else if (!folder && !arg.empty() && arg[0] != '-') {
      folder = std::string(arg);
    } else {
      return usage("unexpected argument: " + std::string(arg));
    }
  }
  if (!folder) return usage("no folder given");
  // Refuses either option without the other, so records is certain to hold a value when
  // write_spread is called with *records.
  if (spread != records.has_value()) return usage("--records and --spread go together");

  std::error_code ec;
  fs::create_directories(*folder, ec);
  // This call overwrites the ec of create_directories, so a folder that could not be made, for
  // example because a plain file has its name, is caught by is_directory.
  fs::path root = fs::absolute(*folder, ec);
  if (ec || !fs::is_directory(root)) return usage("cannot use the folder " + *folder);
  // Tidies the printed paths by text alone: /tmp/./out becomes /tmp/out, and symbolic links are
  // not resolved.
  root = root.lexically_normal();
  if (spread) {
    // system_clock counts from the Unix epoch in UTC, so the default day is the UTC date, which
    // can differ from the local one around midnight.
    auto day = today.value_or(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    return write_spread(root, *records, day);
  }
  return write_all(root);
}
