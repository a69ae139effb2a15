// A FIFO put in a report's place between the look at the file and the engines' reading of it:
// the import reads the file it opened and checked, so every call answers at once and a watch
// goes on with the next report. The swaps run from another thread for a bounded count and
// time; every answer must be one of the two a file or a FIFO gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "fixtures/name_flipper.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The answer as a text: the error text, or "ok:" and the value.
std::string answer_of(CommandId id, const Json& args, AppHandle& app) {
  Answer a = test_support::call_command(id, args, app);
  return a.ok() ? "ok:" + a.encode() : a.error_text();
}

}  // namespace

TEST(SwappedFifo, ImportAndPageCountAnswerWhicheverTheyOpened) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path report = store.root() / "report.pdf";
  const fs::path pipe = store.root() / ".pipe";
  ASSERT_TRUE(fixtures::write_report_pdf(report.string(), fixtures::sample_record()));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string refused = "Not a regular file: " + report.string();

  struct Case {
    CommandId id;
    Json args;
    std::function<bool(const std::string&)> from_the_file;
  };
  const Case cases[] = {
      {CommandId::process_pdf, Json{{"path", report.string()}},
       [](const std::string& a) {
         if (a.rfind("ok:", 0) != 0) return false;
         const Json result = Json::parse(a.substr(3));
         return result["success"] == true || result["is_duplicate"] == true;
       }},
      {CommandId::get_pdf_page_count, Json{{"path", report.string()}},
       [](const std::string& a) { return a == "ok:1"; }},
  };
  for (const Case& c : cases) {
    const std::string name(command_name(c.id));
    fixtures::race_or_end_process(
        [&] {
          fixtures::NameFlipper flipper([&](uint64_t) { fixtures::exchange(report, pipe); });
          fixtures::race_for(2000, 3s, [&](uint64_t) {
            const std::string a = answer_of(c.id, c.args, app);
            const bool expected = a == refused || c.from_the_file(a);
            EXPECT_TRUE(expected) << name << ": " << a;
            return expected;
          });
          flipper.stop();
        },
        name, 300s);
  }
  EXPECT_LE(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
}

// The watched folder is reached through a link that another process turns between the folder
// and one where the same name is a FIFO; nothing inside the watched folder changes, so the watch
// sees each report arrive once.
TEST(SwappedFifo, TheWatchImportsTheNextReport) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  const fs::path inbox = store.root() / "inbox";
  const fs::path decoy = store.root() / "decoy";
  fs::create_directories(inbox);
  fs::create_directories(decoy);
  const fs::path link = store.root() / "watched";
  const fs::path other = store.root() / ".other";
  fs::create_directory_symlink("inbox", link);
  fs::create_directory_symlink("decoy", other);
  ASSERT_TRUE(test_support::call_command(CommandId::start_folder_watch,
                                         {{"path", link.string()}, {"recursive", false}}, app)
                  .ok());

  // The event of the report that reached `path`, once it has come.
  auto event_for = [&](const std::string& path) -> std::optional<Json> {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [name, payload] : app.events())
        if (name == "auto-scan-result" && payload["path"] == path) return payload;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  };

  constexpr int kRounds = 6;
  {
    fixtures::NameFlipper flipper([&](uint64_t) { fixtures::exchange(link, other); });
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = "report-" + std::to_string(round) + ".pdf";
      ASSERT_EQ(::mkfifo((decoy / name).c_str(), 0600), 0);
      const fs::path staged = store.root() / (name + ".tmp");
      ASSERT_TRUE(fixtures::write_report_pdf(staged.string(), fixtures::sample_record()));
      fs::rename(staged, inbox / name);
      const std::string path = (link / name).string();
      const auto event = event_for(path);
      ASSERT_TRUE(event) << "the watch stopped at " << path;
      const std::string message = (*event)["message"];
      EXPECT_TRUE((*event)["success"] == true || (*event)["is_duplicate"] == true ||
                  message == "Failed to extract PDF text: Not a regular file: " + path)
          << message;
    }
    flipper.stop();
  }

  if (fs::read_symlink(link) != "inbox") fixtures::exchange(link, other);
  const fs::path staged = store.root() / "next.tmp";
  ASSERT_TRUE(fixtures::write_report_pdf(staged.string(), fixtures::second_sample_record()));
  fs::rename(staged, inbox / "next.pdf");
  const auto next = event_for((link / "next.pdf").string());
  ASSERT_TRUE(next) << "the next report was not imported";
  EXPECT_EQ((*next)["success"], true) << next->dump();
  EXPECT_TRUE(test_support::call_command(CommandId::stop_folder_watch, Json::object(), app).ok());
}
