/*
 * Runs the folder watch and the folder scan against real temporary folders, with small import
 * functions that never parse a PDF. A watch test starts a watch, changes the folder and waits for
 * the events that reach a recording app, whose mutex guards the list between the watch and the
 * test. Arrival times are not fixed, so an expected event is awaited under a long limit, and an
 * unexpected one is ruled out by sleeping and counting again. A scan test calls scan_folder
 * directly and reads its variant: a list of results, or one error text for the whole scan.
 */
#include "watcher/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/dispatch.h"

using namespace sealbook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side out of each other's folders. Asking for
// a name again wipes what that name held before.
fs::path fresh_dir(const std::string& name) {
  auto p = fs::temp_directory_path() / ("sealbook-watch-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The temporary stream closes at the end of the statement, so the content has been handed to the
// system when this returns.
void write_file(const fs::path& p, const std::string& content = "%PDF-1.4 test") {
  std::ofstream(p, std::ios::binary) << content;
}

// Records every emitted event; tests wait for a count.
class RecordingApp : public AppHandle {
 public:
  // The payload is copied under the lock, and the wake-up makes a waiting test look at the count
  // again.
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  WatcherState& watcher_state() override { return state_; }

  // The limit only ends a failing test: a loaded machine may need far more than a quiet one.
  std::vector<std::pair<std::string, Json>> wait_for(size_t count, std::chrono::milliseconds limit = 120s) {
    // On a timeout this returns whatever has come, perhaps nothing, so callers check the size
    // before they index the list. The result is a copy, which later events do not change.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
  WatcherState state_;
};

// A processor that reports what it saw: the file's size tells whether it was read whole.
ProcessResult size_processor(const std::string& path) {
  // The error_code overload turns a missing file into a failed result instead of an exception.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return {path, !ec, ec ? "missing" : std::to_string(size), std::nullopt, false};
}

}  // namespace

TEST(Watcher, PdfExtensionRule) {
  struct Case { const char* path; bool pdf; };
  // The extension is that of the last path component alone, in any case: "/a.pdf/r" has none. A
  // name that is nothing but ".pdf" counts as a hidden file without an extension.
  const Case cases[] = {{"/a/r.pdf", true}, {"/a/R.PDF", true}, {"/a/r.Pdf", true}, {"/a/.pdf", false},
                        {"/a/r.pdf.tmp", false}, {"/a/rpdf", false}, {"/a.pdf/r", false}, {"r.x.pdf", true}};
  for (const auto& c : cases) EXPECT_EQ(has_pdf_extension(c.path), c.pdf) << c.path;
}

TEST(Watcher, StartChecksThePathAndStopsAnyWatch) {
  auto dir = fresh_dir("checks");
  write_file(dir / "file.pdf");
  RecordingApp app;
  // Declared after the app, so it is destroyed first, also when a failed ASSERT leaves the test
  // early.
  WatcherState::Fields state;
  // start_watching gives nothing on success and the error text otherwise, hence ASSERT_FALSE for a
  // good start.
  ASSERT_FALSE(start_watching(state, app, dir.string(), false, size_processor));
  EXPECT_TRUE(watch_status(state).is_running);
  EXPECT_EQ(watch_status(state).to_json().dump(), R"({"is_running":true,"path":")" + dir.string() + R"(","recursive":false})");

  // A refused start still ends the watch that was running. The true passed here must not show up
  // in the status below, which is back to its idle values.
  EXPECT_EQ(start_watching(state, app, (dir / "file.pdf").string(), true, size_processor),
            "Path is not a directory: " + (dir / "file.pdf").string());
  EXPECT_EQ(watch_status(state).to_json().dump(), R"({"is_running":false,"path":null,"recursive":false})");
  EXPECT_EQ(start_watching(state, app, (dir / "nope").string(), false, size_processor),
            "Path does not exist: " + (dir / "nope").string());
  stop_watching(state);  // stopping an idle state is no error
  EXPECT_FALSE(watch_status(state).is_running);
}

TEST(Watcher, SlowCopyIsImportedOnceAndWhole) {
  auto dir = fresh_dir("slow");
  RecordingApp app;
  WatcherState::Fields state;
  ASSERT_FALSE(start_watching(state, app, dir.string(), false, size_processor));
  {
    // Eight flushed pieces of 1000 bytes, 250 ms apart, keep the file growing for about two
    // seconds. An import begun too early would report a smaller size than "8000", and one import
    // per write would give several events.
    std::ofstream out(dir / "report.PDF", std::ios::binary);
    for (int i = 0; i < 8; ++i) {
      out << std::string(1000, 'x') << std::flush;
      std::this_thread::sleep_for(250ms);
    }
  }
  write_file(dir / "skip.pdf.tmp");
  auto events = app.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auto-scan-result");
  EXPECT_EQ(events[0].second["message"], "8000");
  EXPECT_EQ(events[0].second["path"], (dir / "report.PDF").string());
  // Leaves time for a wrong second event to arrive. A slow machine could hide one, but cannot make
  // a correct watch fail here.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(app.count(), 1u) << "the .tmp file and the partial writes are not imported";
  stop_watching(state);
}

TEST(Watcher, RenameInsideIsNoCreateButMoveInIs) {
  auto dir = fresh_dir("rename");
  // Both folders lie under the same temporary parent, so the rename below stays within one file
  // system, where it is a true move and not a refused one.
  auto outside = fresh_dir("rename-outside");
  write_file(dir / "a.tmp");
  write_file(outside / "b.pdf");
  RecordingApp app;
  WatcherState::Fields state;
  ASSERT_FALSE(start_watching(state, app, dir.string(), false, size_processor));
  // Renamed before the real move, so a watch that wrongly took it would have had the chance to
  // report it by the time of the count.
  fs::rename(dir / "a.tmp", dir / "a.pdf");
  fs::rename(outside / "b.pdf", dir / "b.pdf");
  auto events = app.wait_for(1);
  std::this_thread::sleep_for(1000ms);
  // The list was copied at the first event; a count that is still 1 after the pause shows that the
  // copy is complete.
  ASSERT_EQ(app.count(), 1u);
  EXPECT_EQ(events[0].second["path"], (dir / "b.pdf").string());
  stop_watching(state);
}

TEST(Watcher, RecursiveWatchSeesNewSubfolders) {
  auto dir = fresh_dir("recursive");
  RecordingApp app;
  WatcherState::Fields state;
  ASSERT_FALSE(start_watching(state, app, dir.string(), true, size_processor));
  fs::create_directories(dir / "new" / "deeper");
  // The watch on the new folders comes a moment after they do: a report written before it is
  // not seen, so reports keep coming until one is.
  for (int i = 0; app.count() == 0; ++i) {
    // 600 rounds of up to 200 ms give the same 120 s limit as a plain wait.
    ASSERT_LT(i, 600) << "no report in the new subfolder was seen";
    // A new name each round makes each report a newly created file, not a rewrite of one that was
    // there.
    write_file(dir / "new" / "deeper" / ("r" + std::to_string(i) + ".pdf"));
    app.wait_for(1, 200ms);
  }
  auto events = app.wait_for(1);
  // Which report is seen first depends on timing, so just its folder is compared.
  EXPECT_EQ(fs::path(events.front().second["path"].get<std::string>()).parent_path(), dir / "new" / "deeper");
  stop_watching(state);
}

TEST(Watcher, StopIsImmediateAndAVanishedFolderIsNotRunning) {
  auto dir = fresh_dir("vanish");
  RecordingApp app;
  WatcherState::Fields state;
  ASSERT_FALSE(start_watching(state, app, dir.string(), false, size_processor));
  fs::remove_all(dir);
  // The end of the watch is polled through its status, for up to 6000 times 20 ms, or 120 s.
  for (int i = 0; i < 6000 && watch_status(state).is_running; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(watch_status(state).is_running);

  // The same state is started again without a stop in between: a watch that ended by itself must
  // not block the next one.
  auto again = fresh_dir("vanish");
  ASSERT_FALSE(start_watching(state, app, again.string(), false, size_processor));
  stop_watching(state);
  EXPECT_EQ(watch_status(state).to_json().dump(), R"({"is_running":false,"path":null,"recursive":false})");
}

TEST(Scan, DepthFirstInListingOrderWithoutFollowingLinks) {
  auto dir = fresh_dir("scan");
  write_file(dir / "top.pdf");
  write_file(dir / "notes.txt");
  fs::create_directories(dir / "sub" / "inner");
  write_file(dir / "sub" / "s.PDF");
  write_file(dir / "sub" / "inner" / "i.pdf");
  fs::create_directories(dir / "folder.pdf");  // a folder is never a file to import
  // The link leads back to the top, so a scan that followed it would meet the same files again and
  // again.
  fs::create_directory_symlink(dir, dir / "sub" / "loop");

  // Expected: the listing order of each folder, a sub-folder's files where it stands.
  std::function<void(const fs::path&, std::vector<std::string>&)> expect = [&](const fs::path& p,
                                                                                std::vector<std::string>& out) {
    for (auto& e : fs::directory_iterator(p)) {
      // Must come before the folder check, because is_directory follows links and would take the
      // loop for a folder.
      if (e.is_symlink()) continue;
      if (e.is_directory()) expect(e.path(), out);
      else if (has_pdf_extension(e.path().string())) out.push_back(e.path().string());
    }
  };
  std::vector<std::string> expected;
  expect(dir, expected);

  auto results = scan_folder(dir.string(), true, size_processor);
  ASSERT_TRUE(std::holds_alternative<std::vector<ProcessResult>>(results));
  std::vector<std::string> paths;
  for (auto& r : std::get<std::vector<ProcessResult>>(results)) paths.push_back(r.path);
  EXPECT_EQ(paths, expected);
  // A fixed count beside the computed list: top.pdf, s.PDF and i.pdf. It catches a mistake shared
  // by the scan and the helper above, such as both returning nothing.
  EXPECT_EQ(paths.size(), 3u);

  // Without recursion just top.pdf is left; folder.pdf matches by name but is a folder.
  auto flat = scan_folder(dir.string(), false, size_processor);
  EXPECT_EQ(std::get<std::vector<ProcessResult>>(flat).size(), 1u);
  EXPECT_EQ(std::get<std::string>(scan_folder((dir / "top.pdf").string(), false, size_processor)),
            "Path is not a directory: " + (dir / "top.pdf").string());
  auto empty = fresh_dir("scan-empty");
  EXPECT_TRUE(std::get<std::vector<ProcessResult>>(scan_folder(empty.string(), true, size_processor)).empty());
}

TEST(Scan, UnreadableSubfolderFailsTheWholeScan) {
  // Permission bits do not keep root out, so the scan would succeed there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  auto dir = fresh_dir("unreadable");
  write_file(dir / "a.pdf");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::none);
  auto result = scan_folder(dir.string(), true, size_processor);
  // Restored before the assertions, so that a failing one does not leave a locked folder behind
  // for the next cleanup.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result).rfind("Failed to read directory: ", 0), 0u);
}

TEST(Scan, AThrowingImportBecomesAResult) {
  auto dir = fresh_dir("throws");
  write_file(dir / "a.pdf");
  // The return type is spelt out because a body that only throws would be deduced as void.
  auto results = scan_folder(dir.string(), false, [](const std::string&) -> ProcessResult {
    throw std::runtime_error("engine blew up");
  });
  auto& list = std::get<std::vector<ProcessResult>>(results);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, "Failed to extract PDF text: engine blew up");
  EXPECT_FALSE(list[0].success);
}

// What a scan tells of the pages of the file in hand: each OCR step as it comes, never one that
// goes back (an OCR that starts over, a repeat, a count that changes), nothing for a file whose
// OCR does not run, and the file's own message once it is done.
TEST(Scan, TellsThePagesOfTheFileInHandAndNeverGoesBack) {
  using Pages = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* what;
    Pages told;  // what the import of the first of two files tells
    std::vector<std::vector<size_t>> heard;  // done, total[, page, pages]
  };
  // A step is passed on only if it moves forward under the first count. In "another count", 3 of 5
  // is dropped although 3 is more than 1, because the count began as 2. In "past the count", 7 of
  // 2 is cut to 2 of 2.
  const Case cases[] = {
      {"no OCR", {}, {{0, 2}, {1, 2}, {2, 2}}},
      {"three pages", {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
       {{0, 2}, {0, 2, 0, 3}, {0, 2, 1, 3}, {0, 2, 2, 3}, {0, 2, 3, 3}, {1, 2}, {2, 2}}},
      {"a repeat and a step back", {{0, 2}, {1, 2}, {1, 2}, {0, 2}, {2, 2}},
       {{0, 2}, {0, 2, 0, 2}, {0, 2, 1, 2}, {0, 2, 2, 2}, {1, 2}, {2, 2}}},
      {"another count", {{0, 2}, {1, 2}, {0, 5}, {3, 5}}, {{0, 2}, {0, 2, 0, 2}, {0, 2, 1, 2}, {1, 2}, {2, 2}}},
      {"no pages at all", {{0, 0}}, {{0, 2}, {1, 2}, {2, 2}}},
      {"past the count", {{0, 2}, {7, 2}}, {{0, 2}, {0, 2, 0, 2}, {0, 2, 2, 2}, {1, 2}, {2, 2}}},
  };
  auto dir = fresh_dir("pages");
  write_file(dir / "a.pdf");
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "b.pdf");
  for (const auto& c : cases) {
    std::vector<std::vector<size_t>> heard;
    size_t files = 0;
    auto results = scan_folder(
        dir.string(), true,
        [&](const std::string& path, const PageProgress& pages) {
          // Only the first file imported tells pages, whichever of the two the listing puts first;
          // the second stays silent, so its sole message is {2, 2}.
          if (files++ == 0) {
            for (auto [page, count] : c.told) pages(page, count);
          }
          // The import reports failure on purpose: a file counts as done whether or not it
          // succeeded.
          return ProcessResult{path, false, "read", std::nullopt, false};
        },
        [&](const ScanProgress& p) {
          std::vector<size_t> message{p.done, p.total};
          // A page count of 0 means there are no pages to tell, and the message keeps two numbers
          // instead of four.
          if (p.pages > 0) message.insert(message.end(), {p.page, p.pages});
          heard.push_back(message);
        });
    ASSERT_EQ(std::get<std::vector<ProcessResult>>(results).size(), 2u) << c.what;
    EXPECT_EQ(heard, c.heard) << c.what;
  }
}

// A folder whose entries cannot be looked at still fails the listing as a whole: the folder's
// own path fits the system's limit, its entry's does not.
TEST(Scan, AnEntryThatCannotBeReadFailsTheListing) {
  auto dir = fresh_dir("deep");
  // 200 characters, and 204 with ".pdf", stay below the usual limit of 255 for one name, so it is
  // the whole path that grows too long and not a part of it.
  const std::string part(200, 'd');
  // Taken down from the bottom, by names relative to each folder: too deep for a full path.
  struct Cleanup {
    const fs::path& dir;
    const std::string& part;
    // Goes to the bottom first, since a folder can be removed only once it is empty. The last
    // unlinkat fails harmlessly at levels that hold no such file.
    void clear(int at) const {
      int below = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
      if (below >= 0) {
        clear(below);
        ::close(below);
        ::unlinkat(at, part.c_str(), AT_REMOVEDIR);
      }
      ::unlinkat(at, (part + ".pdf").c_str(), 0);
    }
    // Runs on an early return from a failed ASSERT too, and copes with a chain that was only
    // partly built.
    ~Cleanup() {
      int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (top >= 0) clear(top), ::close(top);
    }
  } cleanup{dir, part};
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  fs::path deep = dir;
  // Stops when one more level would no longer fit. With a PATH_MAX of 4096, deep ends between 3894
  // and 4094 characters; the file adds a slash and 204 more, so its path has at least 4099.
  while (deep.native().size() + part.size() + 1 < PATH_MAX - 1) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    // One descriptor is held at a time: the parent's is closed once the child is open.
    fd = next;
    deep /= part;
  }
  // Created relative to the open folder, because the system would refuse the full path.
  int file = ::openat(fd, (part + ".pdf").c_str(), O_WRONLY | O_CREAT, 0600);
  ::close(fd);
  ASSERT_GE(file, 0);
  ::close(file);
  ASSERT_GT((deep / (part + ".pdf")).native().size(), size_t{PATH_MAX});

  for (bool recursive : {false, true}) {
    // The flat scan starts in the deepest folder itself, while the recursive one has to come down
    // to it from the top. Both must give the same error text, not a partial list.
    auto result = scan_folder(recursive ? dir.string() : deep.string(), recursive, size_processor);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << recursive;
    EXPECT_EQ(std::get<std::string>(result), "Failed to read entry: File name too long") << recursive;
  }
}
