// A FIFO put in a CSV's place between the look at the name and the read: the preview and the
// import read what they opened and checked, so every call answers at once, either with the
// file's rows or with the FIFO's refusal. The swaps run from another thread for a bounded count
// and time; a call that blocks ends the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../app/fake_app.h"
#include "app/command_table.h"
#include "fixtures/name_flipper.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CsvSwappedFifo, PreviewAndImportAnswerWhicheverTheyOpened) {
  fixtures::TempStore store;
  test_support::FakeApp app;
  constexpr int kRows = 3;
  const fs::path csv = store.root() / "tests.csv";
  const fs::path pipe = store.root() / ".pipe";
  std::ofstream(csv, std::ios::binary) << fixtures::portacount_csv(kRows);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string refused = "Not a regular file: " + csv.string();

  for (const CommandId id : {CommandId::preview_csv, CommandId::import_csv}) {
    const std::string name(command_name(id));
    fixtures::race_or_end_process(
        [&] {
          fixtures::NameFlipper flipper([&](uint64_t) { fixtures::exchange(csv, pipe); });
          fixtures::race_for(2000, 3s, [&](uint64_t) {
            const Answer a = test_support::call_command(id, Json{{"path", csv.string()}}, app);
            // The file's rows, or the FIFO's refusal: nothing else, and never a wait.
            const bool expected = a.ok() ? a.json()["total_rows"] == kRows : a.error_text() == refused;
            EXPECT_TRUE(expected) << name << ": " << (a.ok() ? a.encode() : a.error_text());
            return expected;
          });
          flipper.stop();
        },
        name, 300s);
  }
  EXPECT_LE(store.query_int("SELECT COUNT(*) FROM fit_tests"), kRows);
}
