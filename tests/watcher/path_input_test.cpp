// Every command that takes a path, given one it must not open: a path with U+0000 (the system
// calls would read a shorter name), a FIFO (an open blocks), a folder and /dev/zero (endless);
// and the folder commands given the file system's root, however spelt (a walk of every folder).
// Each answers at once; a call that does not is a hang, and the test stops the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The answer as a text: the error text, or "ok:" and the value; a hang ends the process.
std::string call_in_time(CommandId id, Json args, AppHandle& app) {
  auto answer = std::async(std::launch::async, [id, args = std::move(args), &app] {
    Answer a = test_support::call_command(id, args, app);
    return a.ok() ? "ok:" + a.encode() : a.error_text();
  });
  if (answer.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << command_name(id) << " did not answer within 120 s";
    std::fflush(stdout);
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  return answer.get();
}

struct PathCommand {
  CommandId id;
  std::function<Json(const std::string&)> args;
};

const std::vector<PathCommand>& path_commands() {
  static const std::vector<PathCommand> commands = {
      {CommandId::process_pdf, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::get_pdf_page_count, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::get_pdf_page_size, [](const std::string& p) { return Json{{"path", p}, {"page", 1}}; }},
      {CommandId::render_pdf_page,
       [](const std::string& p) { return Json{{"path", p}, {"page", 1}, {"scale", 0.2}}; }},
      {CommandId::preview_csv, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::import_csv, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::export_records_csv, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::export_records_xlsx, [](const std::string& p) { return Json{{"path", p}}; }},
      {CommandId::export_record_pdf, [](const std::string& p) { return Json{{"path", p}, {"recordId", 1}}; }},
      {CommandId::export_records_pdf_batch,
       [](const std::string& p) { return Json{{"directory", p}, {"recordIds", {1}}}; }},
      {CommandId::start_folder_watch,
       [](const std::string& p) { return Json{{"path", p}, {"recursive", false}}; }},
      {CommandId::scan_folder_now, [](const std::string& p) { return Json{{"path", p}, {"recursive", false}}; }},
  };
  return commands;
}

}  // namespace

TEST(PathInput, ANulInAnyPathIsRefusedBeforeAnythingIsOpened) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  // "x" exists: a cut name would find it.
  std::ofstream(store.root() / "x") << "not a report";
  const std::string with_nul = (store.root() / "x").string() + std::string("\0-not-this.pdf", 14);
  for (const PathCommand& c : path_commands()) {
    EXPECT_EQ(call_in_time(c.id, c.args(with_nul), app), "Invalid path: it contains a NUL character")
        << command_name(c.id);
  }
  auto batch = call_in_time(CommandId::process_pdf_batch,
                            Json{{"paths", {(store.root() / "x").string(), with_nul}}}, app);
  EXPECT_EQ(batch, "Invalid path: it contains a NUL character");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

TEST(PathInput, SpecialFilesAnswerAtOnce) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const std::string fifo = (store.root() / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (store.root() / "folder.pdf").string();
  fs::create_directories(folder);

  for (const std::string& special : {fifo, std::string("/dev/zero"), folder}) {
    const bool is_folder = special == folder;
    for (const PathCommand& c : path_commands()) {
      SCOPED_TRACE(std::string(command_name(c.id)) + " " + special);
      const std::string answer = call_in_time(c.id, c.args(special), app);
      // A folder keeps each command's own answer (a folder is what some of them take).
      if (is_folder) continue;
      const bool takes_a_folder = c.id == CommandId::start_folder_watch ||
                                  c.id == CommandId::scan_folder_now ||
                                  c.id == CommandId::export_records_pdf_batch;
      if (takes_a_folder) {
        // Answering in time is the point; a batch of no records writes nothing and says 0.
        if (c.id != CommandId::export_records_pdf_batch) {
          EXPECT_NE(answer.rfind("ok:", 0), 0u) << answer;
        }
      } else {
        EXPECT_EQ(answer, "Not a regular file: " + special);
      }
    }
    if (is_folder) continue;
    const std::string batch = call_in_time(CommandId::process_pdf_batch, Json{{"paths", {special}}}, app);
    ASSERT_EQ(batch.rfind("ok:", 0), 0u) << batch;
    const Json results = Json::parse(batch.substr(3));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["success"], false);
    EXPECT_EQ(results[0]["message"], "Not a regular file: " + special);
  }
  call_in_time(CommandId::stop_folder_watch, Json::object(), app);
}

TEST(PathInput, TheRootIsNeverWatchedOrScannedHoweverSpelt) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path work = store.root() / "work";
  fs::create_directories(work / "sub");
  fs::create_directory_symlink("/", work / "to-root");
  fs::create_directory_symlink(work / "to-root", work / "to-link-to-root");
  // A relative path with one ".." more than the working folder is deep.
  std::string climb;
  for (const auto& part : fs::current_path().relative_path()) {
    if (!part.empty()) climb += "../";
  }
  climb += "..";

  struct Case {
    std::string path;
    bool is_root;
  };
  const Case cases[] = {
      {"/", true},
      {"//", true},
      {"///", true},
      {"/.", true},
      {"/..", true},
      {"/tmp/..", true},
      {"/tmp/../", true},
      {"/usr/./..", true},
      {"/tmp/../tmp/..", true},
      {climb, true},
      {(work / "to-root").string(), true},
      {(work / "to-root").string() + "/", true},
      {(work / "to-link-to-root").string(), true},
      {(work / "sub" / "..").string(), false},  // ".." that stays below the root is a folder
      {(work / "to-root" / "tmp").string(), false},
  };
  const std::string idle = R"(ok:{"is_running":false,"path":null,"recursive":false})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A watch running before: a refused start ends it, as any failing start does.
    ASSERT_EQ(call_in_time(CommandId::start_folder_watch, Json{{"path", work.string()}, {"recursive", false}}, app),
              "ok:null");
    // Not recursive: were the root taken, a failing case costs one folder, not the machine.
    const std::string watch =
        call_in_time(CommandId::start_folder_watch, Json{{"path", c.path}, {"recursive", false}}, app);
    const std::string status = call_in_time(CommandId::get_watch_status, Json::object(), app);
    const std::string scan =
        call_in_time(CommandId::scan_folder_now, Json{{"path", c.path}, {"recursive", false}}, app);
    if (c.is_root) {
      EXPECT_EQ(watch, "Path is the file system root: " + c.path);
      EXPECT_EQ(status, idle);
      EXPECT_EQ(scan, "Path is the file system root: " + c.path);
    } else {
      EXPECT_EQ(watch, "ok:null");
      const Json watching = {{"is_running", true}, {"path", c.path}, {"recursive", false}};
      EXPECT_EQ(status, "ok:" + watching.dump());
      EXPECT_EQ(scan.rfind("ok:[", 0), 0u) << scan;
    }
  }
  call_in_time(CommandId::stop_folder_watch, Json::object(), app);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

