// The CSV import against a real store when writing fails or another connection or process
// wants the database: the counts always match what is stored, and nobody waits past the
// busy timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "database/sqlite_statement.h"
#include "exporter/csv.h"
#include "exporter/csv_store.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string write_csv(const fixtures::TempStore& store, int rows) {
  const std::string path = (store.root() / "export.csv").string();
  std::ofstream(path, std::ios::binary) << fixtures::portacount_csv(rows);
  return path;
}

// A child process that runs `work` on its own store connection; what it writes to the pipe
// (the fd given to it) reaches the parent. The parent's connection must be closed first: an
// SQLite connection cannot be shared across fork.
class Child {
 public:
  explicit Child(const std::function<void(int)>& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      work(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
  }
  ~Child() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0 && !exited_) ::waitpid(pid_, nullptr, 0);
  }

  char read_byte() {
    char c = 0;
    return ::read(read_fd_, &c, 1) == 1 ? c : '\0';
  }
  std::string read_rest() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  bool still_running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  bool exited_ = false;
};

void write_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The import's answer as JSON text, or "error: <text>".
std::string import_answer(const std::string& path) {
  auto result = import_csv_file(path);
  if (auto* text = std::get_if<std::string>(&result)) return "error: " + *text;
  return std::get<CsvImportResult>(result).to_json().dump();
}

}  // namespace

// The store file may not grow past a limit (as on a full disk): SQLite's writes fail part way
// through the file, and SIGXFSZ is ignored so they fail with EFBIG instead of killing us.
TEST(CsvImportStore, AWriteFailureHalfWayCountsExactlyWhatIsStored) {
  constexpr int kRows = 3200;
  fixtures::TempStore store;
  const std::string csv = write_csv(store, kRows);
  reset_store_for_testing();
  const auto limit = static_cast<rlim_t>(fs::file_size(store.database_path()) + (3u << 19));

  Child child([&](int out) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    if (!init_database().ok()) ::_exit(3);
    // Each failing row is its own rolled-back transaction; without the syncs they cost
    // milliseconds instead of tens of them. What is stored, and when writes fail, is the same.
    (void)with_store_lock([](sqlite3* db) { return sqlite::execute(db, "PRAGMA synchronous = OFF"); });
    write_all(out, import_answer(csv));
  });
  const std::string answer = child.read_rest();
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(init_database().ok());

  Json result = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(result.is_object()) << answer;
  const int64_t stored = store.query_int("SELECT COUNT(*) FROM fit_tests");
  EXPECT_EQ(result["imported"], stored) << answer.substr(0, 600);
  EXPECT_GT(stored, 2000) << "the limit should fall after some thousands of rows";
  EXPECT_LT(stored, kRows);
  EXPECT_EQ(result["errors"].get<int64_t>(), kRows - stored);
  EXPECT_EQ(result["duplicates"], 0);
  EXPECT_EQ(result["total_rows"], kRows);
  EXPECT_EQ(result["success"], false);
  // Once writes keep failing the import stops: the rows before it have their own texts, the
  // rest is one line that reaches to the last row.
  const auto& details = result["error_details"];
  ASSERT_GE(details.size(), 2u) << answer.substr(0, 600);
  for (size_t i = 0; i + 1 < details.size(); ++i) {
    EXPECT_EQ(details[i].get<std::string>().rfind("Row ", 0), 0u) << details[i];
    EXPECT_NE(details[i].get<std::string>().find("Database error: "), std::string::npos) << details[i];
  }
  const std::string rest = details.back().get<std::string>();
  const std::string tail = "\u2013" + std::to_string(kRows + 1) + ": not imported: Database error: ";
  ASSERT_EQ(rest.rfind("Rows ", 0), 0u) << rest;
  ASSERT_NE(rest.find(tail), std::string::npos) << rest;
  const int64_t first_skipped = std::stoll(rest.substr(5));
  EXPECT_GT(first_skipped - 1, stored) << "the rows not imported lie after every stored row";
  EXPECT_GE(result["errors"].get<int64_t>(), kRows + 2 - first_skipped);
}

// Another connection holds the write lock for the whole import (with BEGIN EXCLUSIVE it keeps
// out readers too). The store's busy time is cut to a tenth of a second here: the import gives
// up on the first batch and the first row alone, not on each row.
TEST(CsvImportStore, ALockHeldThroughoutEndsTheImportAfterTheFirstRow) {
  const struct {
    const char* begin;
    const char* first_detail;
  } cases[] = {
      {"BEGIN IMMEDIATE", "Row 2: Database error: database is locked"},
      {"BEGIN EXCLUSIVE", "Row 2: Duplicate check failed - Database error: database is locked"},
  };
  for (const auto& c : cases) {
    fixtures::TempStore store;
    const std::string csv = write_csv(store, 10);
    (void)with_store_lock([](sqlite3* db) -> Result<void> {
      sqlite3_busy_timeout(db, 100);
      return ok_result();
    });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.database_path().c_str(), &other), SQLITE_OK);
    const std::string hold = std::string(c.begin) + "; INSERT INTO settings (key, value) VALUES ('k', 'v')";
    ASSERT_EQ(sqlite3_exec(other, hold.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.begin;

    auto result = import_csv_file(csv);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_TRUE(std::holds_alternative<CsvImportResult>(result)) << std::get<std::string>(result);
    const Json answer = std::get<CsvImportResult>(result).to_json();
    EXPECT_EQ(answer.dump(),
              Json({{"success", false},
                    {"message", "Imported 0 records, 0 duplicates skipped, 10 errors"},
                    {"total_rows", 10},
                    {"imported", 0},
                    {"duplicates", 0},
                    {"errors", 10},
                    {"error_details", Json::array({c.first_detail, "Rows 3\u2013" "11: not imported: Database error: database is locked"})}})
                  .dump())
        << c.begin;
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0) << c.begin;
  }
}

TEST(CsvImportStore, WaitsForAnotherConnectionsWriteAndStoresEveryRow) {
  fixtures::TempStore store;
  const std::string csv = write_csv(store, 300);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store.database_path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('k', 'v')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });

  const auto started = Clock::now();
  auto result = import_csv_file(csv);
  const auto waited = Clock::now() - started;
  holder.join();

  ASSERT_TRUE(std::holds_alternative<CsvImportResult>(result)) << std::get<std::string>(result);
  const auto& imported = std::get<CsvImportResult>(result);
  EXPECT_EQ(imported.imported, 300u);
  EXPECT_EQ(imported.errors, 0u) << (imported.error_details.empty() ? "" : imported.error_details[0]);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 300);
  EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "the import should have waited for the lock";
}

// A second start of the program while a long import runs opens the store and saves a setting.
TEST(CsvImportStore, ASecondProcessWritesDuringALongImport) {
  constexpr int kRows = 100000;
  fixtures::TempStore store;
  const std::string csv = write_csv(store, kRows);
  reset_store_for_testing();

  Child importer([&](int out) {
    if (!init_database().ok()) ::_exit(3);
    write_all(out, "S");
    write_all(out, import_answer(csv));
  });
  ASSERT_EQ(importer.read_byte(), 'S');
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto started = Clock::now();
  auto opened = init_database();
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  auto saved = db_save_setting("theme", "dark");
  const auto took = Clock::now() - started;
  const bool overlapped = importer.still_running();

  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(overlapped) << "the import ended before the second process wrote";

  const std::string answer = importer.read_rest();
  EXPECT_EQ(importer.wait(), 0);
  Json result = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(result.is_object()) << answer;
  EXPECT_EQ(result["imported"], kRows);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), kRows);
  EXPECT_EQ(db_get_setting("theme")->value_or(""), "dark");
}

// A `sync_id` cell beside the program's own export columns: only a well-formed UUID other than
// the nil one names a server record, and only for one record of the store and of the file;
// anything else imports the row as a record of its own, without a sync id.
TEST(CsvImportStore, OnlyAFreeWellFormedUuidIsKeptAsTheSyncId) {
  fixtures::TempStore store;
  const std::string kFirst = "0f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e2f";
  const std::string kHeld = "5b0c7e1a-2f3d-4a6b-8c9d-0e1f2a3b4c5d";
  store.exec(
      "INSERT INTO fit_tests (id_number, last_name, test_date, test_time, sync_id) "
      "VALUES ('STORED', 'Stored', '2024-01-01', '09:00', '" +
      kHeld + "')");
  struct Case {
    const char* name;
    std::string cell;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"a UUID", kFirst, kFirst},
      {"a UUID in capitals", "0F8E2B7C-1D3A-4C5B-9E6F-7A8B9C0D1E30",
       "0f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e30"},
      {"a UUID of another version", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"junk", "junk", std::nullopt},
      {"10,000 characters", std::string(10000, '7'), std::nullopt},
      {"blank", "", std::nullopt},
      {"spaces", "   ", std::nullopt},
      {"the word null", "null", std::nullopt},
      {"SQL", "x'); DROP TABLE fit_tests; --", std::nullopt},
      {"the nil UUID", "00000000-0000-0000-0000-000000000000", std::nullopt},
      {"a UUID with spaces around it", " 1f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e2f ", std::nullopt},
      {"a UUID in braces", "{2f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e2f}", std::nullopt},
      {"32 digits without hyphens", "3f8e2b7c1d3a4c5b9e6f7a8b9c0d1e2f", std::nullopt},
      {"a hyphen out of place", "4f8e2b7c1-d3a-4c5b-9e6f-7a8b9c0d1e2f", std::nullopt},
      {"a letter past f", "5f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e2g", std::nullopt},
      {"one digit short", "6f8e2b7c-1d3a-4c5b-9e6f-7a8b9c0d1e2", std::nullopt},
      {"held by a stored record", kHeld, std::nullopt},
      {"held by an earlier row of the file", kFirst, std::nullopt},
      {"held by an earlier row, in capitals", "0F8E2B7C-1D3A-4C5B-9E6F-7A8B9C0D1E2F", std::nullopt},
  };
  std::vector<std::string_view> header(kRecordDataFieldNames.begin(), kRecordDataFieldNames.end());
  header.push_back("sync_id");
  std::string text;
  csv::append_row(text, header);
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> cells(kRecordDataFieldCount);
    for (size_t f = 0; f < kRecordDataFieldCount; ++f) {
      std::string_view name = kRecordDataFieldNames[f];
      if (name == "id_number") cells[f] = "ROW-" + std::to_string(n);
      if (name == "last_name") cells[f] = "Row" + std::to_string(n);
      if (name == "test_date") cells[f] = "2024-05-06";
      if (name == "test_time") cells[f] = "11:30";
    }
    cells.push_back(c.cell);
    std::vector<std::string_view> row(cells.begin(), cells.end());
    csv::append_row(text, row);
    ++n;
  }
  const std::string path = (store.root() / "with_sync_ids.csv").string();
  std::ofstream(path, std::ios::binary) << text;

  auto result = import_csv_file(path);
  ASSERT_TRUE(std::holds_alternative<CsvImportResult>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<CsvImportResult>(result).imported, std::size(cases));
  n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests WHERE id_number = 'ROW-" +
                               std::to_string(n++) + "'"),
              c.kept.value_or("<null>"))
        << c.name;
  }
  EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests WHERE id_number = 'STORED'"), kHeld);
}
