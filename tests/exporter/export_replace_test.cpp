// Every file export writes beside its target and renames over it only when complete: a failure
// part way (the store locked by another connection, a write the system refuses) leaves the file
// that was there with its bytes and no temporary file behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "database/store.h"
#include "exporter/record_export.h"
#include "exporter/report_pdf.h"
#include "fixtures/child_process.h"
#include "fixtures/file_bytes.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "fixtures/vector_feed.h"

using namespace sealbook;
namespace fs = std::filesystem;
using fixtures::file_bytes;

namespace {


void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The report file name of a record whose first name is "F" and test date 2024-01-15.
std::string report_name(const std::string& last_name) {
  return last_name + "_F_2024-01-15.pdf";
}

FitTestRecord named_record(const std::string& last_name) {
  FitTestRecord r = fixtures::sample_record(static_cast<int>(last_name.size()));
  r.last_name = last_name;
  r.first_name = "F";
  r.test_date = "2024-01-15";
  return r;
}

// One export: the command, its arguments for an output (a file, or the batch's folder), and the
// file in that output that is there before the export.
struct ExportCase {
  std::string name;
  CommandId command;
  std::function<Json(const fs::path& out, const std::vector<int64_t>& ids)> args;
  std::function<fs::path(const fs::path& out)> old_file;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ExportCase>& export_cases() {
  static const std::vector<ExportCase> cases = {
      {"csv", CommandId::export_records_csv,
       [](const fs::path& out, const std::vector<int64_t>&) { return Json{{"path", (out / "old.csv").string()}}; },
       [](const fs::path& out) { return out / "old.csv"; }},
      {"xlsx", CommandId::export_records_xlsx,
       [](const fs::path& out, const std::vector<int64_t>&) { return Json{{"path", (out / "old.xlsx").string()}}; },
       [](const fs::path& out) { return out / "old.xlsx"; }},
      {"pdf", CommandId::export_record_pdf,
       [](const fs::path& out, const std::vector<int64_t>& ids) {
         return Json{{"recordId", ids.front()}, {"path", (out / "old.pdf").string()}};
       },
       [](const fs::path& out) { return out / "old.pdf"; }},
      // The records come newest first: the oldest one's report is the last the batch writes.
      {"pdf_batch", CommandId::export_records_pdf_batch,
       [](const fs::path& out, const std::vector<int64_t>& ids) {
         return Json{{"recordIds", ids}, {"directory", out.string()}};
       },
       [](const fs::path& out) { return out / report_name("Last0"); }},
  };
  return cases;
}

Answer call(CommandId id, const Json& args) {
  test_support::FakeApp app;
  return test_support::call_command(id, args, app);
}

// Counts the statements the store's connection starts; at the `lock_at`-th, before it runs,
// another connection takes the file's exclusive lock.
struct LockAt {
  int seen = 0;
  int lock_at = 0;
  sqlite3* other = nullptr;
  bool locked = false;
};

int on_statement(unsigned, void* ctx, void*, void*) {
  auto* at = static_cast<LockAt*>(ctx);
  if (++at->seen == at->lock_at && at->other != nullptr) {
    at->locked = sqlite3_exec(at->other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  return 0;
}

void trace_store(LockAt* at) {
  ASSERT_TRUE(with_store_lock([&](sqlite3* db) -> Result<void> {
                sqlite3_trace_v2(db, at ? SQLITE_TRACE_STMT : 0, at ? &on_statement : nullptr, at);
                return ok_result();
              }).ok());
}

class ExportOverAnOldFile : public testing::TestWithParam<ExportCase> {};

// Ten records read four at a time: the lock is taken at the export's last store read, after it
// has begun writing its output.
TEST_P(ExportOverAnOldFile, StoreLockedPartWayKeepsTheOldFile) {
  const ExportCase& c = GetParam();
  fixtures::TempStore store;
  std::vector<int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    auto stored = db_store_watched_record(named_record("Last" + std::to_string(i)));
    ASSERT_TRUE(stored.ok() && stored->record_id);
    ids.push_back(*stored->record_id);
  }
  store.exec("UPDATE fit_tests SET created_at = '2024-01-01 00:00:' || printf('%02d', id)");
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 4);
                return ok_result();
              }).ok());

  // A run that succeeds tells how many statements the export runs.
  const fs::path trial = store.root() / "trial";
  fs::create_directories(trial);
  LockAt counting;
  trace_store(&counting);
  auto answer = call(c.command, c.args(trial, ids));
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  ASSERT_GT(counting.seen, 0);

  const fs::path out = store.root() / "out";
  fs::create_directories(out);
  const std::string old_bytes = "the export made before, " + c.name + "\n";
  write_file(c.old_file(out), old_bytes);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store.database_path().c_str(), &other), SQLITE_OK);
  LockAt locking{0, counting.seen, other, false};
  trace_store(&locking);
  answer = call(c.command, c.args(out, ids));
  trace_store(nullptr);
  EXPECT_TRUE(locking.locked);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error_text().find("database is locked"), std::string::npos) << answer.error_text();
  EXPECT_EQ(file_bytes(c.old_file(out)), old_bytes);
  for (const auto& name : names_in(out)) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportOverAnOldFile, testing::ValuesIn(export_cases()),
                         [](const auto& info) { return info.param.name; });

// The writers themselves, each making `target`; the batch writes into target's folder, and
// the first record's report name is target's name.
struct WriterCase {
  std::string name;
  std::function<std::optional<std::string>(const std::vector<FitTestRecord>&, const fs::path& target)> write;
  bool is_batch;
  std::string starts;  // how a written file begins
};

const WriterCase kWriterCases[] = {
    {"csv", [](const auto& records, const fs::path& target) { return write_records_csv(records, target.string()); },
     false, "id_number,"},
    {"xlsx", [](const auto& records, const fs::path& target) { return write_records_xlsx(records, target.string()); },
     false, "PK"},
    {"pdf", [](const auto& records, const fs::path& target) { return write_report_pdf(records.front(), target.string()); },
     false, "%PDF"},
    {"pdf_batch",
     [](const auto& records, const fs::path& target) { return write_report_pdfs(records, target.parent_path().string()).error; },
     true, "%PDF"},
};

// The file a case makes in `out`: `single_name` for the single-file writers.
fs::path target_in(const WriterCase& c, const fs::path& out, const std::vector<FitTestRecord>& records,
                   const std::string& single_name) {
  return out / (c.is_batch ? report_name(records.front().last_name) : single_name);
}

fs::path fresh_folder(const std::string& name) {
  auto p = fs::temp_directory_path() / ("sealbook-replace-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Records whose notes do not compress, so that every output passes a few kilobytes.
std::vector<FitTestRecord> bulky_records() {
  std::vector<FitTestRecord> records;
  uint32_t state = 12345;
  for (int i = 0; i < 3; ++i) {
    FitTestRecord r = named_record("Bulk" + std::to_string(i));
    for (int k = 0; k < 6000; ++k) {
      state = state * 1103515245u + 12345u;
      r.note += static_cast<char>('a' + (state >> 16) % 26);
      if (k % 9 == 8) r.note += ' ';
    }
    records.push_back(r);
  }
  return records;
}

TEST(ReplacingExport, AWriteTheSystemRefusesKeepsTheOldFile) {
  const auto records = bulky_records();
  for (const auto& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    const fs::path out = fresh_folder("refused-" + c.name);
    const fs::path target = target_in(c, out, records, "old.out");
    const std::string old_bytes = "an export made before\n";
    write_file(target, old_bytes);
    const std::string failure =
        fixtures::with_file_size_limit(4096, [&] { return c.write(records, target).value_or("ok"); });
    EXPECT_EQ(failure.rfind("Failed to ", 0), 0u) << failure;
    EXPECT_EQ(file_bytes(target), old_bytes);
    EXPECT_EQ(names_in(out), std::set<std::string>{target.filename().string()});
  }
}

// A FIFO swapped in for the target after the command's type check: each writer fails at once,
// with or without a reader at the other end, and writes nothing into it.
TEST(ReplacingExport, AFifoInPlaceOfTheTargetIsRefusedWithoutWaiting) {
  const auto records = std::vector<FitTestRecord>{named_record("Doe")};
  for (bool with_reader : {false, true}) {
    for (const auto& c : kWriterCases) {
      SCOPED_TRACE(c.name + (with_reader ? " with a reader" : ""));
      const fs::path out = fresh_folder("fifo-" + c.name);
      const fs::path target = target_in(c, out, records, "old.out");
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      const int reader = with_reader ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      EXPECT_TRUE(c.write(records, target).has_value());
      EXPECT_TRUE(fs::is_fifo(target));
      if (reader >= 0) {
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0);
        ::close(reader);
      }
      EXPECT_EQ(names_in(out), std::set<std::string>{target.filename().string()});
    }
  }
}

// The temporary name does not grow with the target's: a name of the longest length the system
// allows is written. An old file keeps its permission bits; a link's file is replaced and the
// link stays a link.
TEST(ReplacingExport, LongNamesModesAndLinks) {
  const std::vector<FitTestRecord> records = {named_record(std::string(255 - report_name("").size(), 'L'))};
  for (const auto& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    const fs::path long_out = fresh_folder("long-" + c.name);
    const fs::path long_target = target_in(c, long_out, records, std::string(251, 'n') + ".out");
    ASSERT_EQ(long_target.filename().string().size(), 255u);
    auto failure = c.write(records, long_target);
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(file_bytes(long_target).rfind(c.starts, 0), 0u);
    EXPECT_EQ(names_in(long_out), std::set<std::string>{long_target.filename().string()});
  }

  const std::vector<FitTestRecord> short_named = {named_record("Doe")};
  for (const auto& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    const fs::path out = fresh_folder("mode-" + c.name);
    const fs::path target = target_in(c, out, short_named, "old.out");
    write_file(target, "old\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_FALSE(c.write(short_named, target));
    EXPECT_EQ(file_bytes(target).rfind(c.starts, 0), 0u);
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const fs::path linked = fresh_folder("link-" + c.name);
    const fs::path link = target_in(c, linked, short_named, "link.out");
    write_file(linked / "real.out", "old\n");
    fs::create_symlink("real.out", link);
    ASSERT_FALSE(c.write(short_named, link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(file_bytes(linked / "real.out").rfind(c.starts, 0), 0u);
    EXPECT_EQ(names_in(linked), (std::set<std::string>{link.filename().string(), "real.out"}));
  }
}

// A file the user made read-only is refused and kept, whoever runs the export.
TEST(ReplacingExport, AReadOnlyFileIsRefusedAndKept) {
  const std::vector<FitTestRecord> records = {named_record("Doe")};
  for (const fs::perms mode : {fs::perms(0444), fs::perms(0400), fs::perms::none}) {
    for (const auto& c : kWriterCases) {
      SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(mode)));
      const fs::path target = target_in(c, fresh_folder("read-only-" + c.name), records, "kept.out");
      write_file(target, "protected\n");
      fs::permissions(target, mode);
      EXPECT_TRUE(c.write(records, target).has_value());
      fs::permissions(target, fs::perms::owner_read);
      EXPECT_EQ(file_bytes(target), "protected\n");
      EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{target.filename().string()});
    }
  }
}

// A link whose file does not exist yet is written through, as a live link is: the link stays
// and the file appears where it leads. A loop of links is refused and makes nothing.
TEST(ReplacingExport, ADanglingLinkIsWrittenThroughALoopIsRefused) {
  const std::vector<FitTestRecord> records = {named_record("Doe")};
  struct Case {
    std::string name;
    std::string points_to;  // relative to the link's folder
    std::optional<std::string> made;  // the file the bytes land in; nullopt: refused
  };
  const Case cases[] = {
      {"to a missing file", "missing.out", "missing.out"},
      {"to a missing file through another link", "hop", "far.out"},
      {"into a loop", "loop", std::nullopt},
  };
  for (const auto& c : kWriterCases) {
    for (const auto& link_case : cases) {
      SCOPED_TRACE(c.name + ", " + link_case.name);
      const fs::path out = fresh_folder("dangling-" + c.name);
      const fs::path link = target_in(c, out, records, "link.out");
      fs::create_symlink("far.out", out / "hop");
      fs::create_symlink("loop", out / "loop");
      fs::create_symlink(link_case.points_to, link);
      std::set<std::string> before = names_in(out);
      const auto failure = c.write(records, link);
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
      if (!link_case.made) {
        EXPECT_TRUE(failure.has_value());
        EXPECT_EQ(names_in(out), before);
        continue;
      }
      ASSERT_FALSE(failure) << *failure;
      EXPECT_EQ(file_bytes(out / *link_case.made).rfind(c.starts, 0), 0u);
      before.insert(*link_case.made);
      EXPECT_EQ(names_in(out), before);
    }
  }
}

// Moves the export's folder away and puts an empty one in its place while the rows are read.
class FolderSwappingFeed : public RecordFeed {
 public:
  FolderSwappingFeed(const std::vector<FitTestRecord>& records, fs::path folder, fs::path moved)
      : inner_(records), folder_(std::move(folder)), moved_(std::move(moved)) {}
  TextResult<const FitTestRecord*> next() override {
    if (++calls_ == 2) {
      fs::rename(folder_, moved_);
      fs::create_directory(folder_);
    }
    return inner_.next();
  }

 private:
  fixtures::VectorFeed inner_;
  fs::path folder_, moved_;
  int calls_ = 0;
};

// The file goes into the folder that was opened, wherever it is now, and no temporary file is
// left in either folder.
TEST(ReplacingExport, AFolderSwappedDuringTheWriteKeepsNoTemporaryFile) {
  const auto records = bulky_records();
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(RecordFeed&, const std::string&)> write;
    std::string starts;
  };
  const Case cases[] = {
      {"csv", [](RecordFeed& f, const std::string& p) { return write_records_csv(f, p); }, "id_number,"},
      {"xlsx", [](RecordFeed& f, const std::string& p) { return write_records_xlsx(f, p); }, "PK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = fresh_folder("swapped-" + c.name);
    const fs::path out = parent / "out", moved = parent / "moved";
    fs::create_directory(out);
    FolderSwappingFeed feed(records, out, moved);
    const auto failure = c.write(feed, (out / "export.out").string());
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(names_in(out), std::set<std::string>{});
    EXPECT_EQ(names_in(moved), std::set<std::string>{"export.out"});
    EXPECT_EQ(file_bytes(moved / "export.out").rfind(c.starts, 0), 0u);
  }
}

}  // namespace
