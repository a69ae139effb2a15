// An engine process ends with its program: one killed while its engine is busy on a file
// leaves no engine working on; and it keeps the program's own bounds. In an executable of its
// own, so that the programs forked here start with no engine processes of this one's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/engine_serve.h"
#include "engine/pdfium_loader.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

using namespace std::chrono_literals;

// The pid of the engine that wrote "<release>.<pid>", once one has; 0 while none has.
pid_t held_engine(const test::TempDir& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("release.", 0) == 0) return std::atoi(name.c_str() + 8);
  }
  return 0;
}

// Whether the process is gone: no entry, or one that only waits to be collected.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

TEST(EngineParent, AnEngineEndsWhenItsProgramIsKilledDuringAStep) {
  test::TempDir dir;
  const std::string release = dir.file("release");
  const std::string held = dir.file("held.pdf");
  std::ofstream(held, std::ios::binary) << "FAKE hold " << release << "\n";

  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The program: its chain's engine holds in a PDFium pass, with bounds far beyond the test.
    EngineBounds bounds;
    bounds.text_step = bounds.ocr_page = std::chrono::milliseconds(3'600'000);
    set_engine_bounds_for_testing(bounds);
    override_pdfium_search_for_testing(PdfiumSearch{SEALBOOK_TEST_FAKE_PDFIUM, {}});
    (void)extract_pdf_text(held);
    ::_exit(0);
  }
  pid_t engine = 0;
  int status = 0;
  while ((engine = held_engine(dir)) == 0 && ::waitpid(program, &status, WNOHANG) == 0)
    std::this_thread::sleep_for(5ms);
  ASSERT_GT(engine, 0) << "the program ended before its engine held";
  ::kill(program, SIGKILL);
  ASSERT_EQ(::waitpid(program, &status, 0), program);

  // A guard, not a measure: the engine's own alarm is an hour away.
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (!gone(engine) && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(5ms);
  const bool ended = gone(engine);
  if (!ended) ::kill(engine, SIGKILL);
  EXPECT_TRUE(ended) << "the engine ran on after its program was killed";
  std::ofstream(release) << "go\n";
}

// A program started under a lower address-space bound than its engines ask for: the engines
// keep the lower one, and the memory text names it.
TEST(EngineParent, TheMemoryTextNamesTheBoundInForce) {
  if (!engine_memory_bound_enforced()) GTEST_SKIP() << "no address-space bound in this build";
  test::TempDir dir;
  const std::string hog = dir.file("hog.pdf");
  std::ofstream(hog, std::ios::binary) << "FAKE hog\n";
  const std::string told = dir.file("told.txt");
  constexpr uint64_t kLower = uint64_t{1536} << 20;

  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    rlimit lower{kLower, kLower};
    if (::setrlimit(RLIMIT_AS, &lower) != 0) ::_exit(2);
    EngineBounds bounds;  // asks for 2 GiB; the time bound far off
    bounds.text_step = std::chrono::milliseconds(120'000);
    set_engine_bounds_for_testing(bounds);
    override_pdfium_search_for_testing(PdfiumSearch{SEALBOOK_TEST_FAKE_PDFIUM, {}});
    auto got = extract_pdf_text(hog);
    std::ofstream(told) << (got.ok() ? std::string("read") : got.error().message());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(told);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "PDF extraction failed: the file took too much memory (over 1536 MiB)");
}

}  // namespace
}  // namespace sealbook::pdf_reader
