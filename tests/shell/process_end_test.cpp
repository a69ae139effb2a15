// The exit step ends the process at once and takes with it the temporary files of the writes
// still under way, wherever their folders are now; a restore under way stops and rolls back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "database/store.h"
#include "fixtures/folder_names.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "shell/process_end.h"
#include "util/replacing_file.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;

// A child whose worker thread has started the writes and keeps them open while its main
// thread ends the process through the exit step, as closing the window does during an export.
TEST(ProcessEnd, TheExitStepRemovesTheTemporaryFilesOfOpenWrites) {
  const fs::path root = fs::temp_directory_path() / ("sealbook-process-end-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* name : {"exports", "chosen", "moved"}) fs::create_directories(root / name);
  fs::create_directories(root / "chosen" / "sub");
  std::ofstream(root / "exports" / "old.csv") << "an export made before\n";

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    std::promise<char> started;
    std::future<char> started_mark = started.get_future();
    std::thread([&] {
      // Over an old file; a new file in a folder given as a descriptor; and one whose folder
      // is moved while it is written.
      file::ReplacingFile over((root / "exports" / "old.csv").string());
      const int folder = ::open((root / "chosen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      file::ReplacingFile beside(folder, "new.pdf", std::nullopt);
      file::ReplacingFile moving((root / "chosen" / "sub" / "report.xlsx").string());
      const bool written = over.write(std::string(1 << 20, 'x')) && beside.write("%PDF") &&
                           moving.write("PK");
      std::error_code moved;
      fs::rename(root / "chosen" / "sub", root / "moved" / "sub", moved);
      started.set_value(written && !moved ? 'W' : 'F');
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the write never ends
    }).detach();
    const char mark =
        started_mark.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? started_mark.get() : 'T';
    if (::write(ready[1], &mark, 1) != 1) ::_exit(3);
    end_process(7);
  }
  ::close(ready[1]);
  char mark = 0;
  EXPECT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(mark, 'W');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  EXPECT_EQ(fixtures::folder_names(root / "exports"), std::set<std::string>{"old.csv"});
  EXPECT_EQ(fixtures::folder_names(root / "chosen"), std::set<std::string>{});
  EXPECT_EQ(fixtures::folder_names(root / "moved" / "sub"), std::set<std::string>{});
  std::ifstream old(root / "exports" / "old.csv");
  std::string line;
  std::getline(old, line);
  EXPECT_EQ(line, "an export made before");
  fs::remove_all(root);
}

// A child's worker restores a backup that never ends (a replacing restore, holding the store's
// lock) while its main thread ends the process through the exit step, as a signal to the
// window or the test host does. The restore must stop at a record and roll back before the
// process ends: the store holds what it held before, and no journal is left for the next
// start to undo.
TEST(ProcessEnd, TheExitStepStopsARestoreAndRollsItBack) {
  fixtures::TempStore store;
  uint64_t skipped = 0, restored = 0;
  const std::vector<FitTestRecord> stored = {fixtures::sample_record(1), fixtures::sample_record(2),
                                             fixtures::sample_record(3)};
  ASSERT_TRUE(db_restore_records(true, stored, skipped, restored).ok());
  const std::string rows_before =
      "SELECT group_concat(id || ':' || id_number, ',') FROM (SELECT * FROM fit_tests ORDER BY id)";
  const std::string kept = store.query_text(rows_before);
  reset_store_for_testing();  // the child opens the file for itself

  int marks[2];
  ASSERT_EQ(::pipe(marks), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(marks[0]);
    if (!init_database().ok()) ::_exit(3);
    std::promise<void> restoring;
    std::future<void> restoring_mark = restoring.get_future();
    std::thread([&] {
      uint64_t skipped_here = 0, restored_here = 0;
      (void)db_restore_records(
          false,
          [&](const RestoreVisit& restore) -> Result<void> {
            for (int n = 0;; ++n) {
              auto r = restore(fixtures::sample_record(100 + n % 50));
              if (!r.ok()) {
                // Still under the store's lock: the process cannot end before this mark.
                const bool stopped =
                    r.error().message().find("the program is ending") != std::string::npos;
                const char mark = stopped ? 'S' : 'F';
                if (::write(marks[1], &mark, 1) != 1) ::_exit(3);
                return r;
              }
              if (n == 100) restoring.set_value();
            }
          },
          skipped_here, restored_here);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    const char mark =
        restoring_mark.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? 'R' : 'T';
    if (::write(marks[1], &mark, 1) != 1) ::_exit(3);
    end_process(7);
  }
  ::close(marks[1]);
  std::string seen;
  char mark = 0;
  while (::read(marks[0], &mark, 1) == 1) seen += mark;
  ::close(marks[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(seen, "RS");  // restoring, then stopped by the exit step

  EXPECT_FALSE(fs::exists(store.database_path().string() + "-journal"));
  ASSERT_TRUE(init_database().ok());
  EXPECT_EQ(store.query_text(rows_before), kept);
}

}  // namespace
}  // namespace sealbook::shell
