// The report import end to end: generated report PDFs through extraction, parse and store,
// by the import commands, the folder scan and a running watch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "commands/pdf_import.h"
#include "database/store.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "watcher/watcher.h"

using namespace sealbook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Answer call(CommandId id, const Json& args, AppHandle& app) {
  return test_support::call_command(id, args, app);
}

// The name is relative to the store's folder and may contain a subfolder, which must already
// exist. ASSERT macros cannot be used in a function that returns a value, so a failed write is
// recorded and the path is returned anyway.
std::string make_fixture(const fixtures::TempStore& store, fixtures::Fixture which, const std::string& name) {
  const std::string path = (store.root() / name).string();
  std::string error;
  if (!fixtures::write_fixture(which, path, &error)) ADD_FAILURE() << error;
  return path;
}

}  // namespace

// A duplicate is a normal answer, not an error: the call succeeds with success false, is_duplicate
// true and a null record id, and the table still has one row.
TEST(PdfImport, StoredThenDuplicate) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const auto path = make_fixture(store, fixtures::Fixture::TextLayer, "a.pdf");
  const auto r = fixtures::sample_record();

  auto first = call(CommandId::process_pdf, {{"path", path}}, app);
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.json()["success"], true);
  EXPECT_EQ(first.json()["message"], "Successfully processed: " + r.first_name + " " + r.last_name + " (" + r.id_number + ")");
  EXPECT_TRUE(first.json()["record_id"].is_number_integer());

  auto second = call(CommandId::process_pdf, {{"path", path}}, app);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.json()["success"], false);
  EXPECT_EQ(second.json()["is_duplicate"], true);
  EXPECT_TRUE(second.json()["record_id"].is_null());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
}

// process_pdf handed a channel tells the pages of a scan as its OCR goes, and nothing for a text
// layer; without one it sends nothing, and a text that names no channel is refused before the
// file is read.
TEST(PdfImport, ProcessPdfTellsTheOcrPagesOnTheChannelItIsHanded) {
  struct Case {
    const char* what;
    fixtures::Fixture file;
    Json channel;         // null: no onProgress key
    const char* refusal;  // nullptr: the file is imported
    std::vector<Json> told;
  };
  // Page messages count finished pages. A scan of one page gives 0 of 1 before its OCR and 1 of 1
  // after it.
  const Json page0 = {{"page", 0}, {"pages", 1}};
  const Json page1 = {{"page", 1}, {"pages", 1}};
  const char* const kRefused = "missing or invalid `onProgress` channel";
  // A channel is named by the prefix "__CHANNEL__:" followed by an id, and its messages are
  // expected as events named "__channel:" with that same id. The prefix without an id is refused
  // just like unrelated text.
  const Case cases[] = {
      {"a scan", fixtures::Fixture::Scan, "__CHANNEL__:5", nullptr, {page0, page1}},
      {"a text layer", fixtures::Fixture::TextLayer, "__CHANNEL__:5", nullptr, {}},
      {"a scan, no channel", fixtures::Fixture::Scan, nullptr, nullptr, {}},
      {"no id", fixtures::Fixture::Scan, "__CHANNEL__:", kRefused, {}},
      {"another text", fixtures::Fixture::Scan, "page", kRefused, {}},
  };
  for (const auto& c : cases) {
    // The store is new for each case because several cases import the same report, which would
    // otherwise be a duplicate from the second time on.
    fixtures::TempStore store;
    test_support::FakeApp app;
    Json args = {{"path", make_fixture(store, c.file, "report.pdf")}};
    // A null channel leaves the key out of the arguments altogether; it is not sent as a JSON
    // null.
    if (!c.channel.is_null()) args["onProgress"] = c.channel;
    auto answer = call(CommandId::process_pdf, args, app);
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer.error_text(), c.refusal) << c.what;
      // An empty table shows that the refusal came before anything was stored.
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0) << c.what;
    } else {
      ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error_text();
      EXPECT_EQ(answer.json()["success"], true) << c.what << ": " << answer.json();
    }
    std::vector<Json> told;
    for (const auto& [event, payload] : app.events()) {
      EXPECT_EQ(event, "__channel:5") << c.what;
      told.push_back(payload);
    }
    // Compares number, order and content at once. It also runs for the refused cases, whose
    // expected list is empty.
    EXPECT_EQ(told, c.told) << c.what;
  }
}

// The generated reports are laid out as the field patterns expect: every one of the 48 data
// fields a report prints comes back from its import, dates as year-month-day; the same holds
// for the reports that only OCR can read (drawn as outlines, or scanned), as the fixture tool
// writes them.
TEST(PdfImport, FixtureReportsFillEveryDataField) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  // Reads fixed positions: the year from 6, the month from 3 and the day from 0. Day and month
  // must therefore have two digits each.
  auto iso = [](const std::string& day_first) {  // 15/03/2024 -> 2024-03-15
    return day_first.substr(6, 4) + "-" + day_first.substr(3, 2) + "-" + day_first.substr(0, 2);
  };
  using fixtures::ReportRender;
  struct Printed {
    FitTestRecord record;
    ReportRender render;
  };
  // Fifteen reports in all: nine with a text layer, one drawn as outlines and five scanned. Some
  // records are printed in two ways, so the same values must come back both from the text layer
  // and through OCR.
  std::vector<Printed> printed = {{fixtures::sample_record(), ReportRender::TextLayer}};
  for (int n = 0; n < 8; ++n) printed.push_back({fixtures::cast_record(n), ReportRender::TextLayer});
  printed.push_back({fixtures::cast_record(5), ReportRender::Outlines});
  printed.push_back({fixtures::sample_record(), ReportRender::Scan});
  for (int n = 6; n < 10; ++n) printed.push_back({fixtures::cast_record(n), ReportRender::Scan});
  for (size_t k = 0; k < printed.size(); ++k) {
    // A copy, because its dates are rewritten below. It must be printed first, while they are
    // still in the day-first form that the report shows.
    FitTestRecord want = printed[k].record;
    const std::string path = (store.root() / ("report-" + std::to_string(k) + ".pdf")).string();
    ASSERT_TRUE(fixtures::write_report_pdf(path, want, printed[k].render));
    store.exec("DELETE FROM fit_tests");  // a record printed both ways imports twice
    auto imported = call(CommandId::process_pdf, {{"path", path}}, app);
    ASSERT_TRUE(imported.ok()) << imported.error_text();
    ASSERT_EQ(imported.json()["success"], true) << "report " << k << ": " << imported.json().dump();
    auto stored = db_get_record(imported.json()["record_id"].get<int64_t>());
    ASSERT_TRUE(stored.ok());
    want.test_date = iso(want.test_date);
    want.due_date = iso(want.due_date);
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      // Without this check, a field left blank in the fixture would equal a blank stored field,
      // and a pattern that never matched would go unnoticed.
      EXPECT_FALSE(want.*kRecordDataFields[i] == "") << kRecordDataFieldNames[i];
      // The fields are reached through a table of member pointers, so a field added to the table
      // is compared here without a change to the test.
      EXPECT_EQ((*stored).*kRecordDataFields[i], want.*kRecordDataFields[i])
          << "report " << k << ", field " << kRecordDataFieldNames[i];
    }
  }
}

TEST(PdfImport, BatchReportsEachFileInOrder) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const auto a = make_fixture(store, fixtures::Fixture::TextLayer, "a.pdf");
  const auto bad = make_fixture(store, fixtures::Fixture::NotPdf, "bad.pdf");
  const auto blank = make_fixture(store, fixtures::Fixture::Blank, "blank.pdf");
  // A second, different report.
  const std::string b = (store.root() / "b.pdf").string();
  ASSERT_TRUE(fixtures::write_report_pdf(b, fixtures::second_sample_record()));

  // The first file is named again at the end, so its duplicate must be found within the same
  // batch. The unreadable file in second place must not stop those after it.
  auto answer = call(CommandId::process_pdf_batch, {{"paths", {a, bad, b, a}}}, app);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  const Json& list = answer.json();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["success"], true);
  EXPECT_EQ(list[1]["success"], false);
  EXPECT_EQ(list[1]["is_duplicate"], false);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(list[1]["message"].get<std::string>().rfind("PDF extraction failed: ", 0), 0u) << list[1];
  EXPECT_EQ(list[2]["success"], true);
  EXPECT_EQ(list[3]["is_duplicate"], true);
  // An empty list of paths is valid and gives an empty array.
  EXPECT_EQ(call(CommandId::process_pdf_batch, {{"paths", Json::array()}}, app).encode(), "[]");

  // Imported alone, a file that is no report makes the call itself fail, while in a batch the
  // failure is an entry in the list.
  auto not_report = call(CommandId::process_pdf, {{"path", blank}}, app);
  EXPECT_FALSE(not_report.ok());
}

TEST(PdfImport, ConcurrentImportsOfOneFileStoreItOnce) {
  fixtures::TempStore store;
  const auto path = make_fixture(store, fixtures::Fixture::TextLayer, "a.pdf");
  auto run = [&] { return process_single_pdf(path); };
  // The async policy puts each import on its own thread. With the default policy both could be
  // deferred until get() and run one after the other, and nothing would overlap.
  auto f1 = std::async(std::launch::async, run);
  auto f2 = std::async(std::launch::async, run);
  auto r1 = f1.get(), r2 = f2.get();
  // The other alternative is an error text. Requiring a result from both means that the import
  // that loses the race must not end in a database error.
  ASSERT_TRUE(std::holds_alternative<PdfImportResult>(r1) && std::holds_alternative<PdfImportResult>(r2));
  // Two booleans that differ: exactly one import succeeded, whichever it was.
  EXPECT_NE(std::get<PdfImportResult>(r1).success, std::get<PdfImportResult>(r2).success);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
}

TEST(PdfImport, StoreNeverOpenedFailsAfterParsing) {
  // The store is deliberately left closed. The fixture can still be written, since it needs only
  // the folder.
  fixtures::TempStore store(/*open_now=*/false);
  const auto path = make_fixture(store, fixtures::Fixture::TextLayer, "a.pdf");
  auto result = process_single_pdf(path);
  // std::get throws if the import returned a result after all, which Google Test reports as a
  // failure. That this error appears, and not one about the PDF, shows that reading the file had
  // already worked.
  EXPECT_EQ(std::get<std::string>(result), "Database error: Query is not read-only");
  // process_file puts a prefix of its own before the text it is given, so the words appear twice.
  EXPECT_EQ(process_file(path).message, "Database error: Database error: Query is not read-only");
}

// Takes one folder through its whole life: a scan of what is there, a watch that picks up a new
// file, and the end of the watch. The steps share one store, so the file that arrives later is a
// duplicate of the one the scan imported.
TEST(FolderImport, ScanAndWatchImportReports) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path folder = store.root() / "inbox";
  fs::create_directories(folder);
  ASSERT_TRUE(fixtures::write_report_pdf((folder / "one.pdf").string(), fixtures::sample_record()));
  make_fixture(store, fixtures::Fixture::NotPdf, "inbox/junk.pdf");

  auto scanned = call(CommandId::scan_folder_now, {{"path", folder.string()}, {"recursive", false}}, app);
  ASSERT_TRUE(scanned.ok()) << scanned.error_text();
  ASSERT_EQ(scanned.json().size(), 2u);
  const auto r = fixtures::sample_record();
  // The listing order is not assumed. The loop tells the two files apart by their outcome, and the
  // counter then makes sure that exactly one was stored.
  int stored = 0;
  for (const auto& result : scanned.json()) {
    if (result["success"] == true) {
      ++stored;
      EXPECT_EQ(result["message"], "Successfully imported: " + r.first_name + " " + r.last_name + " (2024-03-15)");
    } else {
      EXPECT_EQ(result["message"].get<std::string>().rfind("Failed to extract PDF text: ", 0), 0u);
    }
  }
  EXPECT_EQ(stored, 1);

  ASSERT_TRUE(call(CommandId::start_folder_watch, {{"path", folder.string()}, {"recursive", false}}, app).ok());
  EXPECT_EQ(call(CommandId::get_watch_status, Json::object(), app).json()["is_running"], true);
  // The same report under another name: a duplicate, announced by an event.
  fs::copy_file(folder / "one.pdf", store.root() / "copy.tmp");
  // The copy is made outside the watched folder and moved in by a rename, so the watch sees a
  // complete file at once. The upper-case extension must be accepted too.
  fs::rename(store.root() / "copy.tmp", folder / "again.PDF");
  // Waits at most 2400 times 50 ms, which is two minutes, and stops as soon as an event is there.
  for (int i = 0; i < 2400 && app.events().empty(); ++i) std::this_thread::sleep_for(50ms);
  auto events = app.events();
  // Files that were in the folder before the watch began must not be announced: the scan has
  // already dealt with them, and only the new name may produce an event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auto-scan-result");
  EXPECT_EQ(events[0].second["is_duplicate"], true);
  // The duplicate text puts the last name first, while the success text above begins with the
  // first name.
  EXPECT_EQ(events[0].second["message"], "Duplicate record: " + r.last_name + " " + r.first_name + " on 2024-03-15");
  ASSERT_TRUE(call(CommandId::stop_folder_watch, Json::object(), app).ok());
  // Compares the whole encoded answer, so a path or a recursive flag left over from the stopped
  // watch would show.
  EXPECT_EQ(call(CommandId::get_watch_status, Json::object(), app).encode(),
            R"({"is_running":false,"path":null,"recursive":false})");
  EXPECT_EQ(call(CommandId::start_folder_watch, {{"path", (folder / "one.pdf").string()}, {"recursive", true}}, app)
                .error_text(),
            "Path is not a directory: " + (folder / "one.pdf").string());
}

// A FIFO named like a report would block the import's open for good, and with it every later
// report; it is passed over with one line, and the scan does not list it.
TEST(FolderImport, AFifoIsSkippedAndTheNextReportImported) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path folder = store.root() / "inbox";
  fs::create_directories(folder);
  // The watch starts on an empty folder, so both files below reach it as new arrivals.
  ASSERT_TRUE(call(CommandId::start_folder_watch, {{"path", folder.string()}, {"recursive", false}}, app).ok());

  testing::internal::CaptureStderr();
  // Each arrives by a rename, as a finished download does.
  ASSERT_EQ(::mkfifo((store.root() / "pipe.tmp").c_str(), 0600), 0);
  // The pipe is moved in before the report. The report's event can then serve as proof that the
  // watch got past the pipe and did not hang on it.
  fs::rename(store.root() / "pipe.tmp", folder / "pipe.pdf");
  ASSERT_TRUE(fixtures::write_report_pdf((store.root() / "one.tmp").string(), fixtures::sample_record()));
  fs::rename(store.root() / "one.tmp", folder / "one.pdf");
  // A watch blocked on the pipe would never send the second event. The deadline turns that into a
  // failed check after a minute instead of a test that does not end.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (app.events().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // The capture is ended before the first check that can leave the test, so that it is not still
  // active when a later test starts its own.
  const std::string errors = testing::internal::GetCapturedStderr();

  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u) << "the watch stopped at the FIFO";
  const std::string pipe = (folder / "pipe.pdf").string();
  // The events must come in the order of arrival: first the failure for the pipe, then the
  // imported report.
  EXPECT_EQ(events[0].second["path"], pipe);
  EXPECT_EQ(events[0].second["success"], false);
  EXPECT_EQ(events[0].second["message"], "Failed to extract PDF text: Not a regular file: " + pipe);
  EXPECT_EQ(events[1].second["success"], true) << events[1].second.dump();
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
  size_t lines = 0;
  // Counts how often the path occurs in the diagnostics, moving the search on by one character
  // after each hit. With one mention per line, exactly one hit means that the pipe was reported
  // once and not tried again.
  for (size_t at = errors.find(pipe); at != std::string::npos; at = errors.find(pipe, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << errors;
  // The newline in the search text makes sure that the message ends with the path and that nothing
  // is appended to it.
  EXPECT_NE(errors.find("Not a regular file: " + pipe + "\n"), std::string::npos) << errors;
  ASSERT_TRUE(call(CommandId::stop_folder_watch, Json::object(), app).ok());

  auto scanned = call(CommandId::scan_folder_now, {{"path", folder.string()}, {"recursive", false}}, app);
  ASSERT_TRUE(scanned.ok()) << scanned.error_text();
  // The scan leaves the pipe out of its results entirely, whereas the watch announced it as a
  // failure. The report is a duplicate by now because the watch has stored it.
  ASSERT_EQ(scanned.json().size(), 1u) << scanned.encode();
  EXPECT_EQ(scanned.json()[0]["path"], (folder / "one.pdf").string());
  EXPECT_EQ(scanned.json()[0]["is_duplicate"], true);
}

// A scan handed a channel tells the page how far it is: {done, total} before the first file and
// after each; without one it sends nothing, and a text that names no channel is refused.
TEST(FolderImport, ScanTellsItsProgressOnTheChannelItIsHanded) {
  fixtures::TempStore store;
  const fs::path folder = store.root() / "inbox";
  fs::create_directories(folder);
  ASSERT_TRUE(fixtures::write_report_pdf((folder / "one.pdf").string(), fixtures::sample_record()));
  make_fixture(store, fixtures::Fixture::NotPdf, "inbox/junk.pdf");
  // A text file in the same folder must not be counted: the totals below are 2, not 3.
  make_fixture(store, fixtures::Fixture::NotPdf, "inbox/notes.txt");

  struct Case {
    const char* what;
    Json channel;  // null: no onProgress key
    const char* refusal;  // nullptr: the scan runs
    std::vector<std::pair<int, int>> told;
  };
  // Two files give three messages: 0 of 2 before the first, then 1 of 2 and 2 of 2. The unreadable
  // file counts as done like the other one, so the progress reaches the total.
  const Case cases[] = {
      {"a channel", "__CHANNEL__:7", nullptr, {{0, 2}, {1, 2}, {2, 2}}},
      {"no channel", nullptr, nullptr, {}},
      {"no id", "__CHANNEL__:", "missing or invalid `onProgress` channel", {}},
      {"not digits", "__CHANNEL__:7a", "missing or invalid `onProgress` channel", {}},
      {"another text", "progress", "missing or invalid `onProgress` channel", {}},
  };
  for (const auto& c : cases) {
    // A new application for each case keeps the recorded events apart. The store is shared, so the
    // report may come back as a duplicate in a later case; for this reason only the number of
    // results is checked.
    test_support::FakeApp app;
    Json args = {{"path", folder.string()}, {"recursive", false}};
    if (!c.channel.is_null()) args["onProgress"] = c.channel;
    auto scanned = call(CommandId::scan_folder_now, args, app);
    if (c.refusal != nullptr) {
      EXPECT_EQ(scanned.error_text(), c.refusal) << c.what;
      // A refused scan must not send even the opening message with the total.
      EXPECT_TRUE(app.events().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(scanned.ok()) << c.what << ": " << scanned.error_text();
    EXPECT_EQ(scanned.json().size(), 2u) << c.what;
    const auto events = app.events();
    // The sizes are compared first, because the loop reads both lists by the same index.
    ASSERT_EQ(events.size(), c.told.size()) << c.what;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].first, "__channel:7") << c.what;
      // Whole objects are compared, so an additional key such as a page number would fail the
      // case. Neither file here is a scan that sends page messages.
      EXPECT_EQ(events[i].second, (Json{{"done", c.told[i].first}, {"total", c.told[i].second}})) << c.what << " #" << i;
    }
  }
}

namespace {

// An application that, on the first message of a scan's channel (the folder listed), removes
// the listed files it is told to: they vanish between the listing and their turn.
class RemovingApp : public test_support::FakeApp {
 public:
  explicit RemovingApp(std::vector<fs::path> doomed) : doomed_(std::move(doomed)) {}
  // Removes the files before passing the message on. This works because the scan sends its first
  // message after the listing and before it opens a file. The flag limits the removal to that
  // message, and each message is still recorded by the base class, so the progress can be checked
  // as usual.
  void emit(std::string_view event, const Json& payload) override {
    if (!removed_) {
      removed_ = true;
      for (const auto& path : doomed_) fs::remove(path);
    }
    FakeApp::emit(event, payload);
  }

 private:
  std::vector<fs::path> doomed_;
  bool removed_ = false;
};

}  // namespace

// The folder is listed once: files removed after it was listed each get a failure result of
// their own, the others are imported, and the progress counts every listed file to the end.
TEST(FolderImport, FilesRemovedAfterTheListingGetTheirOwnResults) {
  fixtures::TempStore store;
  const fs::path folder = store.root() / "inbox";
  fs::create_directories(folder);
  constexpr int kFiles = 6;
  std::vector<fs::path> doomed;
  for (int n = 0; n < kFiles; ++n) {
    const fs::path path = folder / ("r" + std::to_string(n) + ".pdf");
    ASSERT_TRUE(fixtures::write_report_pdf(path.string(), fixtures::cast_record(n)));
    // Removes every second file: 1, 3 and 5 of the six. Files that are gone and files that remain
    // thus alternate by number, and a failure must not affect its neighbours.
    if (n % 2 == 1) doomed.push_back(path);
  }
  RemovingApp app(doomed);
  // The channel is needed here for more than progress: without one the scan sends no message, and
  // nothing would trigger the removal.
  auto scanned = call(CommandId::scan_folder_now,
                      {{"path", folder.string()}, {"recursive", false}, {"onProgress", "__CHANNEL__:3"}}, app);
  ASSERT_TRUE(scanned.ok()) << scanned.error_text();
  ASSERT_EQ(scanned.json().size(), size_t{kFiles});
  size_t gone = 0;
  for (const auto& result : scanned.json()) {
    // The expected outcome is taken from the disk, not from the position in the list, so the
    // listing order does not matter.
    const bool removed = !fs::exists(result["path"].get<std::string>());
    if (removed) {
      ++gone;
      EXPECT_EQ(result["success"], false) << result;
      EXPECT_EQ(result["is_duplicate"], false) << result;
      // The prefixes show the layers the error passed through: the folder import, the extraction
      // and the PDF library, with the system's reason last.
      EXPECT_EQ(result["message"],
                "Failed to extract PDF text: PDF extraction failed: Pdfium failed to load PDF: No such file or directory")
          << result;
    } else {
      EXPECT_EQ(result["success"], true) << result;
    }
  }
  // Makes sure that the removal really happened. If no file had vanished, the loop would have
  // checked only successes.
  EXPECT_EQ(gone, doomed.size());
  // Six files less the three removed leave three rows.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), kFiles - static_cast<int64_t>(doomed.size()));
  const auto events = app.events();
  // One message before the first file and one after each of the six makes seven, with done running
  // from 0 to 6. A vanished file still moves the count on.
  ASSERT_EQ(events.size(), size_t{kFiles} + 1);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].second, (Json{{"done", i}, {"total", kFiles}})) << i;
  }
}

// While a scanned report is OCRed, the channel tells its pages; the file's own message follows.
TEST(FolderImport, ScanTellsThePagesOfAReportBeingOcred) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path folder = store.root() / "inbox";
  fs::create_directories(folder);
  make_fixture(store, fixtures::Fixture::Scan, "inbox/scan.pdf");
  auto scanned = call(CommandId::scan_folder_now,
                      {{"path", folder.string()}, {"recursive", false}, {"onProgress", "__CHANNEL__:4"}}, app);
  ASSERT_TRUE(scanned.ok()) << scanned.error_text();
  ASSERT_EQ(scanned.json().size(), 1u);
  EXPECT_EQ(scanned.json()[0]["success"], true) << scanned.json()[0];
  std::vector<Json> told;
  // Only the payloads are kept; their order is what this test is about.
  for (const auto& [event, payload] : app.events()) told.push_back(payload);
  // While the pages are read, done stays at 0 because the file is not finished yet, and page and
  // pages are added to the same message. Done rises to 1 only after the last page, in a message
  // without page keys.
  const std::vector<Json> want = {
      {{"done", 0}, {"total", 1}},
      {{"done", 0}, {"total", 1}, {"page", 0}, {"pages", 1}},
      {{"done", 0}, {"total", 1}, {"page", 1}, {"pages", 1}},
      {{"done", 1}, {"total", 1}},
  };
  EXPECT_EQ(told, want);
}
