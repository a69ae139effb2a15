/*
 * Checks the CSV import below the command layer: a path or text is opened into an OpenedCsv, which
 * is then either previewed or imported into a row sink. The sinks here stand in for the store, so
 * the tests can inject failures and compare the reported counts with what was really kept. Opening
 * answers with either the opened file or an error text, and the tests take the wanted alternative
 * out of that variant. Preview and import each get an opening of their own. The last part covers
 * batching: which rows are retried alone after a failed batch, and when the import stops writing.
 */
#include "exporter/csv_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "fixtures/portacount_csv.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

// A directory of its own for each test object, removed with all its contents at the end. The
// process id keeps test processes that run at the same time apart, and the counter keeps several
// objects within one process apart.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("sealbook-csv-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& content) const {
    auto p = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path. Binary mode keeps CRLF and invalid bytes exactly as given.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Keeps records in memory with the store's duplicate rule; can be told to fail inserts.
class MemorySink : public CsvRowSink {
 public:
  Result<bool> check_duplicate(const FitTestRecord& r) override {
    return keys_.count(key(r)) > 0;
  }
  // Stores just the key, and returns the number of keys as the id. The batch calls are not
  // overridden, so MemorySink runs with the base class's behaviour for them.
  Result<int64_t> insert_record(const FitTestRecord& r) override {
    // Code 19 is SQLite's constraint error, a refusal of this row's data; it does not make the
    // import give up on the rows that follow.
    if (fail_inserts) return AppError::database(DbError::sqlite(19, "constraint failed"));
    keys_.insert(key(r));
    return static_cast<int64_t>(keys_.size());
  }
  bool fail_inserts = false;
  size_t size() const { return keys_.size(); }

 private:
  static std::string key(const FitTestRecord& r) {
    // The separator keeps neighbouring fields apart: without it, "AB" then "C" would give the same
    // key as "A" then "BC".
    return r.id_number + '\x1f' + r.test_date + '\x1f' + r.test_time + '\x1f' + r.last_name;
  }
  std::set<std::string> keys_;
};

// EXPECT is used because ASSERT cannot return from a function that has a value to return. If
// opening failed, the std::get in the return statement throws, so the test does not go on without
// a file.
OpenedCsv open_ok(const std::string& path) {
  auto opened = open_portacount_csv(path);
  EXPECT_TRUE(std::holds_alternative<OpenedCsv>(opened)) << std::get<std::string>(opened);
  return std::move(std::get<OpenedCsv>(opened));
}

}  // namespace

TEST(CsvImport, OpeningFailuresHaveTheirTexts) {
  TempDir dir;
  auto missing = open_portacount_csv((dir.path() / "nope.csv").string());
  EXPECT_EQ(std::get<std::string>(missing), "File not found: " + (dir.path() / "nope.csv").string());
  auto folder = open_portacount_csv(dir.path().string());
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the text is left open.
  EXPECT_EQ(std::get<std::string>(folder).rfind("Failed to open CSV: ", 0), 0u);
  // The byte 0xFF never occurs in valid UTF-8, so this header cannot be read as text.
  auto bad_header = open_portacount_csv(dir.write("h.csv", "Last\xFFName\n1\n"));
  EXPECT_EQ(std::get<std::string>(bad_header).rfind("Failed to read headers: ", 0), 0u);
}

// Every kind of path the preview and import cannot read answers at once with its own text.
TEST(CsvImport, EachUnreadablePathHasItsText) {
  TempDir dir;
  const std::string root = dir.path().string();
  dir.write("x.csv", fixtures::portacount_csv(1));
  // Opening a FIFO for reading normally blocks until a writer appears, so a path like this has to
  // be recognised without waiting on it, or the test would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.csv").c_str(), 0600), 0);
  // Link targets are relative and resolve from the link's own directory. gone.csv is never
  // created, so the next link dangles.
  fs::create_symlink("pipe.csv", dir.path() / "to_pipe.csv");
  fs::create_symlink("gone.csv", dir.path() / "dangling.csv");
  fs::create_directories(dir.path() / "folder.csv");
  fs::create_directory_symlink("folder.csv", dir.path() / "to_folder.csv");

  struct Case {
    std::string path;
    std::string text;
  };
  const std::string not_found = "File not found: ";
  const std::string not_regular = "Not a regular file: ";
  // A regular file used as a directory counts as not found, and a link is judged by what it points
  // to. /dev/zero has no end, so reading it whole would never finish. The NUL case gives its
  // length of 5 explicitly, because a plain C string would stop at the NUL; a system call would
  // stop there as well and open the existing x.csv.
  const Case cases[] = {
      {root + "/nope.csv", not_found + root + "/nope.csv"},
      {root + "/dangling.csv", not_found + root + "/dangling.csv"},
      {root + "/x.csv/inner.csv", not_found + root + "/x.csv/inner.csv"},
      {root + "/folder.csv", "Failed to open CSV: Is a directory"},
      {root + "/to_folder.csv", "Failed to open CSV: Is a directory"},
      {root + "/pipe.csv", not_regular + root + "/pipe.csv"},
      {root + "/to_pipe.csv", not_regular + root + "/to_pipe.csv"},
      {"/dev/zero", not_regular + "/dev/zero"},
      {root + "/x.csv" + std::string("\0.csv", 5), "Invalid path: it contains a NUL character"},
  };
  for (const Case& c : cases) {
    auto opened = open_portacount_csv(c.path);
    // ASSERT, because std::get below would throw if the path had opened after all.
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << c.path;
    EXPECT_EQ(std::get<std::string>(opened), c.text);
  }
  // A link the caller named is followed.
  fs::create_symlink("x.csv", dir.path() / "to_x.csv");
  auto linked = open_ok(root + "/to_x.csv");
  EXPECT_EQ(preview_csv_rows(linked).total_rows, 1u);
}

TEST(CsvImport, EmptyFileAndHeaderOnly) {
  TempDir dir;
  auto empty = open_ok(dir.write("e.csv", ""));
  // With no header line there are no columns to recognise a format by, yet the preview still
  // succeeds and reports zero rows.
  auto p = preview_csv_rows(empty);
  EXPECT_EQ(p.format, "Unknown CSV Format");
  EXPECT_EQ(p.total_rows, 0u);
  EXPECT_EQ(p.to_json().dump(),
            R"({"success":true,"message":"Found 0 records in Unknown CSV Format format","format":"Unknown CSV Format","total_rows":0,"preview_records":[],"headers":[]})");

  auto header_only = open_ok(dir.write("h.csv", fixtures::portacount_csv(0)));
  MemorySink sink;
  auto result = import_csv_rows(header_only, sink);
  // A known header without rows is a successful import of nothing, unlike an empty file, which is
  // refused for its unknown format.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Successfully imported 0 records");
}

TEST(CsvImport, PreviewSkipsUnreadableRowButCountsIt) {
  TempDir dir;
  std::string content = fixtures::portacount_csv(6);
  // Spoil the third data row with a byte that is not UTF-8.
  size_t third = 0;
  // Each pass steps over one CRLF: the header, then the first and second data rows. That leaves
  // the offset at the start of the third.
  for (int line = 0; line < 3; ++line) third = content.find("\r\n", third) + 2;
  content.insert(third + 2, "\xFF");
  const std::string path = dir.write("p.csv", content);

  auto opened = open_ok(path);
  auto preview = preview_csv_rows(opened);
  EXPECT_EQ(preview.format, "PortaCount");
  EXPECT_EQ(preview.total_rows, 6u);
  std::vector<uint64_t> numbers;
  for (const auto& r : preview.preview_records) numbers.push_back(r.row_number);
  // The preview covers the first five rows by position. Row 3 is left out and row 6 does not move
  // up to replace it, so four entries remain.
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 4, 5}));
  EXPECT_EQ(preview.preview_records[0].name, "Surname0, Given0");
  EXPECT_EQ(preview.preview_records[0].respirator, "3M 6000");
  EXPECT_EQ(preview.message, "Found 6 records in PortaCount format");

  // Opened afresh, so the import starts at the first row whatever the preview has read.
  auto again = open_ok(path);
  MemorySink sink;
  auto result = import_csv_rows(again, sink);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.imported, 5u);
  EXPECT_EQ(result.errors, 1u);
  ASSERT_EQ(result.error_details.size(), 1u);
  // Error texts number the rows with the header as row 1, so the third data row is "Row 4" here,
  // while the preview above calls it 3.
  EXPECT_EQ(result.error_details[0].rfind("Row 4: CSV read error - ", 0), 0u) << result.error_details[0];
  EXPECT_EQ(result.message, "Imported 5 records, 0 duplicates skipped, 1 errors");
}

TEST(CsvImport, SecondImportCountsOnlyDuplicates) {
  TempDir dir;
  const std::string path = dir.write("d.csv", fixtures::portacount_csv(20, "\n"));
  // One sink serves both imports; its keys from the first are what make the second find
  // duplicates.
  MemorySink sink;
  auto first = open_ok(path);
  EXPECT_EQ(import_csv_rows(first, sink).imported, 20u);
  auto second = open_ok(path);
  auto result = import_csv_rows(second, sink);
  EXPECT_EQ(result.to_json().dump(),
            R"({"success":true,"message":"Imported 0 records, 20 duplicates skipped","total_rows":20,"imported":0,"duplicates":20,"errors":0,"error_details":[]})");
}

TEST(CsvImport, TwelveFailuresKeepTenDetails) {
  TempDir dir;
  auto opened = open_ok(dir.write("f.csv", fixtures::portacount_csv(12)));
  MemorySink sink;
  sink.fail_inserts = true;
  auto result = import_csv_rows(opened, sink);
  EXPECT_EQ(result.errors, 12u);
  // The count goes on to 12 but only the first ten texts are kept: rows 2 to 11, the header being
  // row 1.
  ASSERT_EQ(result.error_details.size(), 10u);
  EXPECT_EQ(result.error_details[0], "Row 2: Database error: constraint failed");
  EXPECT_EQ(result.error_details[9], "Row 11: Database error: constraint failed");
  // Each row read ends up in exactly one of the three counts.
  EXPECT_EQ(result.total_rows, result.imported + result.duplicates + result.errors);
}

// Read as PortaCount columns, each of these would store one empty record and count the
// rest as its duplicates; the preview still reports the file.
TEST(CsvImport, AFileOfUnknownFormatStoresNothing) {
  // Every column of the program's own export but the last. A single missing column is enough for
  // the format to be unknown.
  std::string export_header = fixtures::csv_line(
      std::vector<std::string>(kRecordDataFieldNames.begin(), kRecordDataFieldNames.end() - 1), "\n");
  // `rows` is the number of data rows that must still be counted, including rows with fewer cells
  // than the header, as in the third case.
  const struct {
    const char* name;
    std::string text;
    uint64_t rows;
  } cases[] = {
      {"no column the program knows", "Alpha,Beta\n1,2\n3,4\n5,6\n", 3},
      {"PortaCount names without TestDateTime", "IdNumber,LastName,PortaCountSN,Ex.1 FitFactor\nA,B,C,D\n", 1},
      {"the export's header less its last column", export_header + "a,b\n,\n", 2},
      {"an empty file", "", 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("u.csv", c.text);
    auto for_preview = open_ok(path);
    auto preview = preview_csv_rows(for_preview);
    EXPECT_TRUE(preview.success) << c.name;
    EXPECT_EQ(preview.format, "Unknown CSV Format") << c.name;
    EXPECT_EQ(preview.total_rows, c.rows) << c.name;

    auto opened = open_ok(path);
    MemorySink sink;
    auto result = import_csv_rows(opened, sink);
    EXPECT_EQ(sink.size(), 0u) << c.name;
    // Every row counts as an error but none gets a text of its own; the message speaks for them
    // all. An empty file is refused in the same way, with zero errors.
    EXPECT_EQ(result.to_json().dump(),
              R"({"success":false,"message":"Unknown CSV format: no records were imported","total_rows":)" +
                  std::to_string(c.rows) + R"(,"imported":0,"duplicates":0,"errors":)" + std::to_string(c.rows) +
                  R"(,"error_details":[]})")
        << c.name;
  }
}

TEST(CsvImport, TwelveHourTimesAndStrayQuotesImportAsWritten) {
  auto cells = [](int i, const std::string& when, const std::string& last) {
    std::vector<std::string> row = fixtures::portacount_row(i);
    // Cell 1 is the last name and cell 5 the combined date and time, by their position in the
    // generated row.
    row[1] = last;
    row[5] = when;
    return fixtures::csv_line(row);
  };
  std::string text = fixtures::csv_line(fixtures::portacount_columns());
  // Written unquoted, as a careless producer does: the quote must stay a character.
  std::string stray = cells(0, "1/5/2024 2:05:33 PM", "O\"Neil");
  const std::string quoted = "\"O\"\"Neil\"";
  // csv_line has quoted the name and doubled its inner quote. Putting the bare text back gives an
  // unquoted field with a quote in the middle.
  stray.replace(stray.find(quoted), quoted.size(), "O\"Neil");
  text += stray;
  text += cells(1, "1/5/2024 12:10:00 AM", "Smith");
  text += cells(2, "1/5/2024 2:05:33 AM", "Jones");
  TempDir dir;
  auto opened = open_ok(dir.write("t.csv", text));

  // MemorySink keeps only keys, so this one also copies whole records to let their converted
  // fields be checked. It passes each insert on, which keeps the duplicate rule working.
  class Keeping : public MemorySink {
   public:
    Result<int64_t> insert_record(const FitTestRecord& r) override {
      kept.push_back(r);
      return MemorySink::insert_record(r);
    }
    std::vector<FitTestRecord> kept;
  } sink;
  auto result = import_csv_rows(opened, sink);
  EXPECT_EQ(result.imported, 3u) << result.to_json().dump();
  ASSERT_EQ(sink.kept.size(), 3u);
  // 2:05:33 PM becomes 14:05: twelve hours are added and the seconds dropped.
  EXPECT_EQ(sink.kept[0].test_time, "14:05");
  EXPECT_EQ(sink.kept[0].last_name, "O\"Neil");
  // 12 AM is hour 0, written without a leading zero.
  EXPECT_EQ(sink.kept[1].test_time, "0:10");
  EXPECT_EQ(sink.kept[2].test_time, "2:05");
}

namespace {

// Holds rows the way a transaction would: a batch's inserts are staged, stored on commit and
// dropped on rollback. Failures are injected by ID number, by commit number, and as a store
// that takes no writes: locked (for writes, or for reads too) or full.
class BatchingSink : public CsvRowSink {
 public:
  // With ten rows this gives batches of rows 1 to 3, 4 to 6, 7 to 9, and row 10 alone.
  size_t batch_rows = 3;
  // When false, begin_batch succeeds but answers false: there is no batch, and inserts go straight
  // to the stored set.
  bool can_begin = true;
  std::set<std::string> fail_once;     // the first insert of these ID numbers fails (disk full)
  std::set<std::string> fail_always;   // every insert of these is refused (a constraint)
  std::set<int> failing_commits;       // 1-based
  int locked_begins = 0;               // this many begins find the store locked; -1: every one
  bool locked_writes = false;          // every insert finds the store locked
  bool locked_reads = false;           // every duplicate check does
  size_t capacity = SIZE_MAX;          // inserts beyond this many stored records find the disk full
  int rollbacks = 0;

  Result<bool> check_duplicate(const FitTestRecord& r) override {
    if (locked_reads) return locked();
    // Staged rows count too, or a row repeated within one batch would be stored as if it were new.
    return stored_.count(key(r)) > 0 || staged_.count(key(r)) > 0;
  }
  Result<int64_t> insert_record(const FitTestRecord& r) override {
    if (locked_writes) return locked();
    if (fail_always.count(r.id_number)) return AppError::database(DbError::sqlite(19, "constraint failed"));
    // erase returns 1 the first time and 0 afterwards, so a row in fail_once is refused once and
    // accepted on the retry. Staged rows use up capacity as well, and a rollback gives it back.
    if (stored_.size() + staged_.size() >= capacity || fail_once.erase(r.id_number)) {
      return AppError::database(DbError::sqlite(13, "database or disk is full"));
    }
    (in_batch_ ? staged_ : stored_).insert(key(r));
    return int64_t{1};
  }
  Result<bool> begin_batch() override {
    if (locked_begins != 0) {
      // Only a positive count runs down; -1 stays as it is and keeps every begin locked.
      if (locked_begins > 0) --locked_begins;
      return locked();
    }
    // Assigns and answers in one step, so in_batch_ always agrees with what the import was told.
    return in_batch_ = can_begin;
  }
  bool batch_is_full(size_t rows) override { return rows >= batch_rows; }
  Result<void> commit_batch() override {
    // The number goes up before the lookup, which makes it 1-based, and failed commits count too.
    // On failure the staged rows and the open batch remain until rollback_batch clears them.
    if (failing_commits.count(++commits_)) return AppError::database(DbError::sqlite(10, "disk I/O error"));
    stored_.insert(staged_.begin(), staged_.end());
    staged_.clear();
    in_batch_ = false;
    return ok_result();
  }
  void rollback_batch() override {
    staged_.clear();
    in_batch_ = false;
    ++rollbacks;
  }
  size_t stored() const { return stored_.size(); }

 private:
  static AppError locked() { return AppError::database(DbError::sqlite(5, "database is locked")); }
  // ID number and last name are enough to tell the generated rows apart, so the repeated row is
  // the only duplicate.
  static std::string key(const FitTestRecord& r) { return r.id_number + '\x1f' + r.last_name; }
  std::set<std::string> stored_, staged_;
  bool in_batch_ = false;
  int commits_ = 0;
};

}  // namespace

// Ten rows, the fourth repeating the third (a duplicate inside one batch of three).
TEST(CsvImport, BatchesCountExactlyWhatTheyStoreWhenAStatementOrCommitFails) {
  std::string text = "\xEF\xBB\xBF" + fixtures::csv_line(fixtures::portacount_columns());
  // Index 3 produces row 2 again. A clean run therefore stores nine records and counts one
  // duplicate.
  for (int i = 0; i < 10; ++i) text += fixtures::csv_line(fixtures::portacount_row(i == 3 ? 2 : i));
  // Cell 0 is the ID number, which the failure sets are keyed by. In error texts these two are
  // rows 4 and 7.
  const std::string third = fixtures::portacount_row(2)[0], sixth = fixtures::portacount_row(5)[0];

  struct Case {
    const char* name;
    std::function<void(BatchingSink&)> arrange;
    uint64_t imported, errors;
    std::vector<std::string> details;
    int rollbacks;
  };
  // When a batch fails it is rolled back and its rows are tried again one at a time, so one bad
  // row does not cost its neighbours. With the sixth row failing once, rows 4 to 6 are redone: the
  // fourth is the duplicate, the other two are stored, and the totals match a clean run.
  const Case cases[] = {
      {"no failure", [](BatchingSink&) {}, 9, 0, {}, 0},
      {"no batches at all", [](BatchingSink& s) { s.can_begin = false; }, 9, 0, {}, 0},
      {"a statement fails once: the batch is redone row by row",
       [&](BatchingSink& s) { s.fail_once = {sixth}; }, 9, 0, {}, 1},
      {"a statement keeps failing: only that row is an error",
       [&](BatchingSink& s) { s.fail_always = {sixth}; }, 8, 1,
       {"Row 7: Database error: constraint failed"}, 1},
      {"the duplicate's batch fails to commit",
       [](BatchingSink& s) { s.failing_commits = {1}; }, 9, 0, {}, 1},
      {"every commit fails", [](BatchingSink& s) { s.failing_commits = {1, 2, 3, 4, 5}; }, 9, 0, {}, 4},
      // The third row and its copy both fail (the copy is no duplicate of a row not stored);
      // the fourth batch's commit fails as well.
      {"failing rows and a failed commit",
       [&](BatchingSink& s) {
         // Commit 2 belongs to the fourth batch. The first two batches hold the third row and its
         // copy, so they roll back at the insert without reaching a commit, and rows 7 to 9 make
         // commit 1.
         s.failing_commits = {2};
         s.fail_always = {third};
       },
       8, 2,
       {"Row 4: Database error: constraint failed",
        "Row 5: Database error: constraint failed"},
       3},
      // A store that takes no writes: once a batch (or a row alone) and the next row to reach
      // the store alone fail the same way, nothing more is written and the rest is one line.
      {"the write lock is held throughout",
       [](BatchingSink& s) {
         // No batch ever opens, so there is nothing to roll back. Row 2 fails alone with the same
         // error as the begin, and that ends the writing.
         s.locked_begins = -1;
         s.locked_writes = true;
       },
       0, 10,
       {"Row 2: Database error: database is locked",
        "Rows 3\u2013" "11: not imported: Database error: database is locked"},
       0},
      {"the store is locked for reading too",
       [](BatchingSink& s) {
         s.locked_begins = -1;
         // The duplicate check comes before the insert, so the lock shows up there and the text
         // says so.
         s.locked_reads = true;
       },
       0, 10,
       {"Row 2: Duplicate check failed - Database error: database is locked",
        "Rows 3\u2013" "11: not imported: Database error: database is locked"},
       0},
      {"a lock that lets go: batches resume", [](BatchingSink& s) { s.locked_begins = 1; }, 9, 0, {}, 0},
      {"a row refused for its own data right after a lock",
       [&](BatchingSink& s) {
         // The begin fails on the lock but the first row then fails on a constraint. The two
         // errors differ, so the import goes on, and the next begin succeeds.
         s.locked_begins = 1;
         s.fail_always = {fixtures::portacount_row(0)[0]};
       },
       8, 1, {"Row 2: Database error: constraint failed"}, 0},
      // The sixth row's batch fails; alone, the fifth row is stored, the sixth fails on the full
      // disk, and so does the seventh after it.
      {"the disk fills after four records", [](BatchingSink& s) { s.capacity = 4; }, 4, 5,
       {"Row 7: Database error: database or disk is full", "Row 8: Database error: database or disk is full",
        "Rows 9\u2013" "11: not imported: Database error: database or disk is full"},
       1},
      {"the disk is full from the start", [](BatchingSink& s) { s.capacity = 0; }, 0, 10,
       {"Row 2: Database error: database or disk is full",
        "Rows 3\u2013" "11: not imported: Database error: database or disk is full"},
       1},
      {"one row left when writing stops", [](BatchingSink& s) { s.capacity = 6; }, 6, 3,
       {"Row 9: Database error: database or disk is full", "Row 10: Database error: database or disk is full",
        "Row 11: not imported: Database error: database or disk is full"},
       1},
      {"the last row alone meets a full disk: no line for the rest",
       [&](BatchingSink& s) { s.capacity = 8; }, 8, 1,
       {"Row 11: Database error: database or disk is full"}, 1},
  };
  for (const auto& c : cases) {
    // A new sink for each case, since stored rows, the commit number and fail_once all change
    // during an import.
    BatchingSink sink;
    c.arrange(sink);
    // Reads the text from memory, so no temporary file is needed; the cases share the same
    // unchanged text.
    auto opened = read_portacount_csv(text);
    auto result = import_csv_rows(std::get<OpenedCsv>(opened), sink);
    EXPECT_EQ(result.total_rows, 10u) << c.name;
    EXPECT_EQ(result.imported, c.imported) << c.name;
    // The central rule: the reported count equals what the sink holds, however many rows were
    // staged, dropped and tried again.
    EXPECT_EQ(result.imported, sink.stored()) << c.name;
    EXPECT_EQ(result.errors, c.errors) << c.name;
    // Works out to 1 wherever the third row was stored, and to 0 where it was not, as with a lock
    // held throughout: 10 - 0 - 10.
    EXPECT_EQ(result.duplicates, 10u - c.imported - c.errors) << c.name;
    EXPECT_EQ(result.error_details, c.details) << c.name;
    EXPECT_EQ(sink.rollbacks, c.rollbacks) << c.name;
  }
}
