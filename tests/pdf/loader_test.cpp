// The PDFium loader: where it looks, what it passes over, and how holders share the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine/pdfium_document.h"
#include "engine/pdfium_loader.h"
#include "pdf/fake_pdfium_usage.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

namespace fs = std::filesystem;

std::string library_file_of(const PdfiumHandle& lib) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(lib->api().FPDF_InitLibrary), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  return fs::weakly_canonical(info.dli_fname).string();
}

// A candidate folder holding a file named like the library.
std::string put(const test::TempDir& dir, const std::string& folder, const std::string& source) {
  fs::create_directories(dir.file(folder));
  std::string target = dir.file(folder) + "/" + kPdfiumLibraryName;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

std::string put_text(const test::TempDir& dir, const std::string& folder, const std::string& text) {
  fs::create_directories(dir.file(folder));
  std::string target = dir.file(folder) + "/" + kPdfiumLibraryName;
  std::ofstream(target) << text;
  return target;
}

TEST(PdfiumLoader, NoLibraryAnywhereAnswersTheFixedTextSilently) {
  test::TempDir dir;
  testing::internal::CaptureStderr();
  auto got = load_pdfium_from(
      {"libpdfium-absent.so", {dir.file("none/libpdfium.so"), dir.file("libpdfium.so")}});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got),
            "Failed to load PDFium library. Please ensure PDFium is installed.");
  EXPECT_EQ(err, "");
}

TEST(PdfiumLoader, PassesOverBrokenCandidatesAndTakesTheFirstThatBinds) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string broken;  // the first candidate
  };
  std::string garbage = put_text(dir, "garbage", "this is not a shared library\n");
  std::string partial = put(dir, "partial", SEALBOOK_TEST_PARTIAL_PDFIUM);
  std::string good = put(dir, "good", SEALBOOK_TEST_PDFIUM);
  const Case kCases[] = {{"not a library", garbage}, {"a function missing", partial}};
  for (const auto& c : kCases) {
    testing::internal::CaptureStderr();
    auto got = load_pdfium_from({"", {dir.file("absent/libpdfium.so"), c.broken, good}});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(got)) << c.name;
    EXPECT_EQ(library_file_of(std::get<PdfiumHandle>(got)), fs::weakly_canonical(good).string())
        << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
  auto none = load_pdfium_from({"", {garbage, partial}});
  EXPECT_TRUE(std::holds_alternative<std::string>(none));
}

TEST(PdfiumLoader, BareNameIsFoundThroughTheProgramsSearchPath) {
  // The test executable, like the program, finds libpdfium.so beside it by its run path.
  auto got = load_pdfium();
  ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(got)) << std::get<std::string>(got);
  // Two uses in a row: the first handle is gone before the second is made.
  std::get<PdfiumHandle>(got).reset();
  auto again = load_pdfium();
  EXPECT_TRUE(std::holds_alternative<PdfiumHandle>(again));
}

TEST(PdfiumLoader, LocalDataFolderIsTheLastCandidate) {
  test::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  PdfiumSearch search = default_pdfium_search();
  ASSERT_FALSE(search.candidates.empty());
  EXPECT_EQ(search.candidates.back(), dir.path() + "/sealbook/libpdfium.so");
  EXPECT_EQ(search.bare_name, "libpdfium.so");

  put(dir, "sealbook", SEALBOOK_TEST_PDFIUM);
  // As if neither the program's folder nor (debug builds) the build tree had a library.
  search.bare_name.clear();
  search.candidates.erase(search.candidates.begin(), search.candidates.end() - 1);
  auto got = load_pdfium_from(search);
  ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(got));
  EXPECT_EQ(library_file_of(std::get<PdfiumHandle>(got)),
            fs::weakly_canonical(dir.file("sealbook/libpdfium.so")).string());
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(PdfiumLoader, OnlyDebugBuildsLookOutsideTheInstall) {
  PdfiumSearch search = default_pdfium_search();
  const std::string build_tree = std::string(SEALBOOK_TEST_BUILD_DIR) + "/libpdfium.so";
  bool has_build_tree = false, has_parent_libs = false;
  for (const auto& c : search.candidates) {
    has_build_tree = has_build_tree || c == build_tree;
    has_parent_libs = has_parent_libs || c.find("/../../../libs/") != std::string::npos;
  }
#ifdef NDEBUG
  EXPECT_FALSE(has_build_tree);
  EXPECT_FALSE(has_parent_libs);
#else
  ASSERT_FALSE(search.candidates.empty());
  EXPECT_EQ(search.candidates.front(), build_tree);
  EXPECT_TRUE(has_parent_libs);
#endif
}

// Two holders on two threads at once, the first with a document open: the second does not
// wait for the first, the library is initialised once for both and shut down once, after the
// last of them, whichever goes first, and never while the document is open.
TEST(PdfiumLoader, HandlesOnTwoThreadsShareOneInitialisation) {
  ASSERT_NE(dlopen(SEALBOOK_TEST_FAKE_PDFIUM, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  test::TempDir dir;
  const std::string scripted = dir.file("objects.pdf");
  std::ofstream(scripted) << "FAKE objects\n";
  const PdfiumSearch fake{"", {SEALBOOK_TEST_FAKE_PDFIUM}};
  struct Holder {
    PdfiumHandle lib;
    std::unique_ptr<PdfiumDocument> doc;  // closed before its library
  };
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first released first" : "second released first");
    const test::FakeUsage before = test::fake_usage();
    auto loaded = load_pdfium_from(fake);
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(loaded));
    auto first = std::make_unique<Holder>();
    first->lib = std::move(std::get<PdfiumHandle>(loaded));
    auto opened = PdfiumDocument::open(*first->lib, scripted);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PdfiumDocument>>(opened));
    first->doc = std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));

    auto second = std::async(std::launch::async, [&] { return load_pdfium_from(fake); });
    const auto status = second.wait_for(std::chrono::seconds(30));
    if (status != std::future_status::ready) first.reset();  // let it end
    ASSERT_EQ(status, std::future_status::ready) << "a second holder waited for the first";
    auto other = second.get();
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(other));
    EXPECT_EQ(first->doc->page_count(), 2);
    EXPECT_EQ(test::fake_usage_since(before), (test::FakeUsage{1, 0, 0, 0}));
    if (first_goes_first) first.reset(); else other = std::string();
    EXPECT_EQ(test::fake_usage_since(before), (test::FakeUsage{1, 0, 0, 0}));
    if (first_goes_first) other = std::string(); else first.reset();
    EXPECT_EQ(test::fake_usage_since(before), (test::FakeUsage{1, 1, 0, 0}));
  }
  // Uses one after another each initialise and shut down again.
  const test::FakeUsage before = test::fake_usage();
  for (int i = 0; i < 2; ++i) {
    auto lib = load_pdfium_from(fake);
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(lib));
  }
  EXPECT_EQ(test::fake_usage_since(before), (test::FakeUsage{2, 2, 0, 0}));
}

// Nobody holds PDFium across a whole use: a PDFium call on another thread gets in while a
// handle is alive and idle.
TEST(PdfiumLoader, AnIdleHandleHoldsNoLock) {
  auto held = load_pdfium();
  ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(held));
  auto beside = std::async(std::launch::async, [] {
    PdfiumLock lock;
    auto lib = load_pdfium();
    return std::holds_alternative<PdfiumHandle>(lib);
  });
  const auto status = beside.wait_for(std::chrono::seconds(30));
  if (status != std::future_status::ready) held = std::string();  // let it end
  ASSERT_EQ(status, std::future_status::ready) << "an idle handle kept PDFium to itself";
  EXPECT_TRUE(beside.get());
}

}  // namespace
}  // namespace sealbook::pdf_reader
