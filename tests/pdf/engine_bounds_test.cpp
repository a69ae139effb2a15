// Engines that hang, crash or take too much memory on a file: the step ends at its bound in the
// engine process, the chain goes on as after a failed engine, and the next file reads as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "engine/engine_serve.h"
#include "engine/pdfium_loader.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/handmade_pdf.h"
#include "fixtures/report_pdf.h"
#include "pdf/chain_support.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

using std::chrono::milliseconds;

class EngineBoundsTest : public testing::Test {
 protected:
  void SetUp() override {
    EngineBounds bounds;
    bounds.text_step = bounds.ocr_page = bounds.page_view = milliseconds(3'000);
    bounds.address_space = uint64_t{1} << 30;
    set_engine_bounds_for_testing(bounds);
    ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::TextLayer, report_path()));
  }
  void TearDown() override {
    set_engine_bounds_for_testing(EngineBounds{});
    override_pdfium_search_for_testing(std::nullopt);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = dir_.file(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string report_path() { return dir_.file("report.pdf"); }
  // An ordinary report still reads after whatever happened before.
  void expect_report_reads() {
    override_pdfium_search_for_testing(std::nullopt);
    auto run = test::capture_run([&] { return extract_pdf_text(report_path()); });
    ASSERT_TRUE(run.text) << run.error;
    EXPECT_EQ(test::field(*run.text, test::kIdNumber), "12345");
  }
  test::TempDir dir_;
};

TEST_F(EngineBoundsTest, AnEngineThatHangsCrashesOrHogsEndsItsStepOnly) {
  // The memory cases fill a gigabyte, which a busy machine may take seconds for: their time
  // bound is far off, so that only the memory bound can end them.
  struct Case {
    const char* script;
    std::string cause;
    milliseconds time{3'000};
  } cases[] = {
      {"FAKE spin", "the file took too long to read (over 3 s)"},
      {"FAKE crash", "the PDF engine stopped on the file (signal 6, SIGABRT)"},
      {"FAKE hog", "the file took too much memory (over 1024 MiB)", milliseconds(120'000)},
      // Ends at its bound at once, not at the time bound.
      {"FAKE hogspin", "the file took too much memory (over 1024 MiB)", milliseconds(120'000)},
  };
  for (const auto& c : cases) {
    if (std::string(c.script).rfind("FAKE hog", 0) == 0 && !engine_memory_bound_enforced())
      continue;
    SCOPED_TRACE(c.script);
    EngineBounds bounds = engine_bounds();
    bounds.text_step = c.time;
    set_engine_bounds_for_testing(bounds);
    const std::string p = write("fake.pdf", std::string(c.script) + "\n");
    override_pdfium_search_for_testing(PdfiumSearch{SEALBOOK_TEST_FAKE_PDFIUM, {}});
    ChainNotes notes;
    auto run = test::capture_run([&] {
      return extract_pdf_text(p, file::InputFile::open(p), {}, &notes);
    });
    EXPECT_FALSE(run.text);
    EXPECT_EQ(run.error, "PDF extraction failed: " + c.cause);
    EXPECT_TRUE(notes.cut_short);
    // The PDFium part ends with the pass that was cut short: no OCR of a page it cannot load.
    for (const auto& line : run.lines) EXPECT_EQ(line.find("OCR"), std::string::npos) << line;
    expect_report_reads();
  }
}

TEST_F(EngineBoundsTest, APageViewThatHangsOrCrashesAnswersAndTheNextViewWorks) {
  struct Case {
    const char* script;
    std::string error;
  } cases[] = {
      {"FAKE spin", "Failed to render page: the file took too long to read (over 3 s)"},
      {"FAKE crash", "Failed to render page: the PDF engine stopped on the file (signal 6, SIGABRT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string p = write("view.pdf", std::string(c.script) + "\n");
    override_pdfium_search_for_testing(PdfiumSearch{SEALBOOK_TEST_FAKE_PDFIUM, {}});
    auto image = render_pdf_page(p, 1, 0.5f);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), c.error);
    override_pdfium_search_for_testing(std::nullopt);
    auto count = get_pdf_page_count(report_path());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 1);
  }
}

// Four chains, each holding its engine in a PDFium pass for as long as the test wants (the
// import page, the start-up scan, Scan Now and the watcher at once): page counts, sizes and
// renders still answer while every chain is held, not after one of them ends.
TEST_F(EngineBoundsTest, PageViewsAnswerWhileFourChainsHoldTheirEngines) {
  EngineBounds bounds = engine_bounds();
  bounds.text_step = milliseconds(120'000);
  set_engine_bounds_for_testing(bounds);
  const std::string release = dir_.file("release");
  const std::string p = write("held.pdf", "FAKE hold " + release + "\n");
  override_pdfium_search_for_testing(PdfiumSearch{SEALBOOK_TEST_FAKE_PDFIUM, {}});
  constexpr int kChains = 4;
  std::atomic<int> ended{0};
  std::vector<std::thread> chains;
  testing::internal::CaptureStderr();  // the chains' lines
  for (int i = 0; i < kChains; ++i) {
    chains.emplace_back([&] {
      (void)extract_pdf_text(p);
      ++ended;
    });
  }
  // Each held engine leaves "release.<pid>".
  auto held = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("release.", 0) == 0) ++n;
    return n;
  };
  while (held() < kChains && ended == 0) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(held(), kChains);
  override_pdfium_search_for_testing(std::nullopt);

  auto count = get_pdf_page_count(report_path());
  auto size = get_pdf_page_size(report_path(), 1);
  auto image = render_pdf_page(report_path(), 1, 0.5f);
  EXPECT_EQ(ended, 0) << "a view waited for a chain to end";
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 1);
  EXPECT_TRUE(size.ok()) << size.error();
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image.value().rfind("data:image/png;base64,", 0), 0u);

  std::ofstream(release) << "go\n";
  for (auto& t : chains) t.join();
  (void)testing::internal::GetCapturedStderr();
  expect_report_reads();
}

// A page whose one image unpacks to more than the library may decode for a page (289 MB of
// pixels for a file of 300 KiB): the view and the page's OCR end at once with the memory text,
// naming the budget they met, and the engine goes on serving.
TEST_F(EngineBoundsTest, ADecompressionBombPageEndsItsViewAndItsOcrWithTheMemoryText) {
  const std::string p = write("bomb.pdf", fixtures::image_bomb_pdf(17'000));
  const std::string memory = "the file took too much memory (over 256 MiB)";
  for (float scale : {0.25f, 1.5f}) {
    auto image = render_pdf_page(p, 1, scale);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "Failed to render page: " + memory) << scale;
  }
  auto count = get_pdf_page_count(p);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 1);

  auto run = test::capture_run([&] { return extract_pdf_text(p); });
  EXPECT_FALSE(run.text);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      "OCR failed for " + p + ": Failed to render page for OCR: " + memory),
            run.lines.end());
  // The user is told the page was refused, not that the file has no text.
  EXPECT_EQ(run.error, "PDF extraction failed: Failed to render page for OCR: " + memory);
  expect_report_reads();
}

// Pages whose one image a decoder would unpack far past a page's budget, from a file of a few
// KiB: an A3 600-dpi colour scan as JPEG 2000 with no lower resolution to decode instead (835
// MB of 32-bit samples in OpenJPEG), and a blank JBIG2 page of 65536 x 65536 pixels drawn
// inline, which poppler decodes while it reads the text (512 MiB a bitmap). Each step ends at
// once with the memory text: the views, the page's OCR, and poppler's text pass, which has no
// budget of its own but the room it may add to its process; the engines go on serving.
TEST_F(EngineBoundsTest, ImagesThatDecodePastTheBudgetEndEachStepWithTheMemoryText) {
  const std::string memory = "the file took too much memory (over 256 MiB)";
  using fixtures::PicturePage;
  struct Case {
    const char* name;
    PicturePage page;
    bool is_read_with_the_text;
  } cases[] = {
      {"a3-jpx.pdf", PicturePage::jpx_quadrants(7016, 9921, true, 0), false},
      {"jbig2-bomb.pdf", PicturePage::jbig2_blank(65536, 65536, true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = write(c.name, fixtures::picture_pages_pdf({c.page}));
    for (float scale : {0.25f, 1.5f}) {
      auto image = render_pdf_page(p, 1, scale);
      ASSERT_FALSE(image.ok()) << scale;
      EXPECT_EQ(image.error(), "Failed to render page: " + memory) << scale;
    }
    auto run = test::capture_run([&] { return extract_pdf_text(p); });
    EXPECT_FALSE(run.text);
    EXPECT_EQ(run.error, "PDF extraction failed: Failed to render page for OCR: " + memory);
    const std::string poppler =
        "Poppler failed for " + p + ": " + memory + ", trying MuPDF fallback";
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), poppler),
              c.is_read_with_the_text && engine_memory_bound_enforced() ? 1 : 0)
        << ::testing::PrintToString(run.lines);
  }
  expect_report_reads();
}

// A page that draws alone within the library's budget draws after other pages of its document
// too: what was kept of the pages before counts against none of the next. A report scan
// between a small and a large indexed picture reads, and the large page's view draws.
TEST_F(EngineBoundsTest, APageDrawsWithinItsBudgetAfterTheDocumentsOtherPages) {
  EngineBounds bounds = engine_bounds();
  bounds.ocr_page = bounds.page_view = milliseconds(120'000);
  set_engine_bounds_for_testing(bounds);
  std::string report;
  {
    std::ifstream in(report_path(), std::ios::binary);
    report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  using fixtures::PicturePage;
  const std::string p =
      write("mixed.pdf", fixtures::picture_pages_pdf({PicturePage::indexed(3000),
                                                      PicturePage::scan(report),
                                                      PicturePage::indexed(8000)}));
  auto run = test::capture_run([&] { return extract_pdf_text(p); });
  ASSERT_TRUE(run.text) << run.error << "\n" << ::testing::PrintToString(run.lines);
  EXPECT_EQ(test::field(*run.text, test::kIdNumber), "12345");
  for (uint32_t page : {1u, 3u}) {
    auto image = render_pdf_page(p, page, 1.5f);
    EXPECT_TRUE(image.ok()) << page << ": " << image.error();
  }
}

// The OCR of an A3 600-dpi scan renders it within the budget, in an 8-bit palette and as
// JPEG 2000 (decoded at the 300 dpi the OCR draws at): the chain finds no text on it, rather
// than a page refused for memory.
TEST_F(EngineBoundsTest, TheOcrOfAnA3ScanAt600DpiIsNotRefused) {
  EngineBounds bounds = engine_bounds();
  bounds.ocr_page = milliseconds(120'000);
  set_engine_bounds_for_testing(bounds);
  for (const auto& c : fixtures::a3_quadrant_scans()) {
    const std::string p = write(c.name, fixtures::picture_pages_pdf({c.page}));
    auto run = test::capture_run([&] { return extract_pdf_text(p); });
    EXPECT_EQ(run.error,
              "PDF extraction failed: No text could be extracted from PDF (all extraction "
              "methods failed)")
        << c.name << "\n" << ::testing::PrintToString(run.lines);
  }
}

// A view that hangs (its page draws a form 2^32 times) holds only itself and the later views
// of its own file: the counts, sizes and renders of other files, sent after it through the
// dispatcher, all answer while it still draws; it ends at its own bound, and then its file's
// page count answers.
TEST_F(EngineBoundsTest, AHangingViewHoldsOnlyItselfAndItsOwnFile) {
  EngineBounds bounds = engine_bounds();
  bounds.page_view = milliseconds(20'000);
  set_engine_bounds_for_testing(bounds);
  const std::string hanging = write("forms.pdf", fixtures::nested_forms_pdf(32));
  const std::string other = dir_.file("other.pdf");
  ASSERT_TRUE(fixtures::write_fixture(fixtures::Fixture::TextLayer, other));
  struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::string> got;  // tag -> answer
  };
  auto answers = std::make_shared<Answers>();
  static test_support::FakeApp app;
  auto send = [&](const std::string& tag, const std::string& name, Json args) {
    ASSERT_TRUE(dispatch_command({name, std::move(args), [answers, tag](const Answer& a) {
                                   std::lock_guard lock(answers->mutex);
                                   answers->got[tag] = (a.ok() ? "ok " : "error ") + a.encode();
                                   answers->cv.notify_all();
                                 }},
                                 app));
  };
  send("hanging", "render_pdf_page", {{"path", hanging}, {"page", 1}, {"scale", 1.0}});
  send("hanging count", "get_pdf_page_count", {{"path", hanging}});
  std::vector<std::string> ordinary;
  for (const std::string& file : {report_path(), other}) {
    for (int round = 0; round < 2; ++round) {
      const std::string tag = file + " " + std::to_string(round);
      send(tag + " count", "get_pdf_page_count", {{"path", file}});
      send(tag + " size", "get_pdf_page_size", {{"path", file}, {"page", 1}});
      send(tag + " render", "render_pdf_page", {{"path", file}, {"page", 1}, {"scale", 0.5}});
      for (const char* what : {" count", " size", " render"}) ordinary.push_back(tag + what);
    }
  }
  std::unique_lock lock(answers->mutex);
  ASSERT_TRUE(answers->cv.wait_for(lock, std::chrono::minutes(2), [&] {
    return std::all_of(ordinary.begin(), ordinary.end(),
                       [&](const std::string& tag) { return answers->got.count(tag) > 0; });
  }));
  EXPECT_EQ(answers->got.count("hanging"), 0u) << "the views waited for the hanging one";
  EXPECT_EQ(answers->got.count("hanging count"), 0u) << "a view of the file ran beside its render";
  for (const std::string& tag : ordinary)
    EXPECT_EQ(answers->got[tag].rfind("ok ", 0), 0u) << tag << ": " << answers->got[tag];
  ASSERT_TRUE(answers->cv.wait_for(lock, std::chrono::minutes(2), [&] {
    return answers->got.count("hanging count") > 0;
  }));
  EXPECT_EQ(answers->got["hanging"],
            "error \"Failed to render page: the file took too long to read (over 20 s)\"");
  EXPECT_EQ(answers->got["hanging count"], "ok 1");
}

// An engine program that answers junk: a frame longer than any step answers is refused at its
// header, before the program holds any of it, and the view says so.
TEST_F(EngineBoundsTest, AFrameLongerThanAnyAnswerIsRefusedAtItsHeader) {
  struct Case {
    const char* what;
    const char* header;  // printf form: type, then eight length bytes, little-endian
  } cases[] = {
      {"an answer of 1 GiB", "A\\000\\000\\000\\100\\000\\000\\000\\000"},
      {"a line of 1 MiB", "L\\000\\000\\020\\000\\000\\000\\000\\000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The header, then bytes for as long as anyone reads them.
    const std::string program =
        write("junk-engine.sh",
              std::string("#!/bin/sh\nprintf '") + c.header + "' >&3\nexec cat /dev/zero >&3\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    set_engine_program(program);
    auto count = get_pdf_page_count(report_path());
    set_engine_program(SEALBOOK_TEST_ENGINE_PROGRAM);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), "Failed to load PDF: the PDF engine sent more than a step answers");
  }
  expect_report_reads();
}

// A form whose every field lists its kid twice, 40 levels deep: 2^40 paths through a few
// dozen objects. Poppler walks every path and never ends; its step is ended at the bound and
// the next engine reads the page.
TEST_F(EngineBoundsTest, AFieldTreeOfRepeatedKidsDoesNotStopTheChain) {
  const std::string p =
      write("tree.pdf", fixtures::field_tree_pdf({{72, 700, "FIELD TREE PAGE"}}, 40));
  ChainNotes notes;
  auto run = test::capture_run([&] {
    return extract_pdf_text(p, file::InputFile::open(p), {}, &notes);
  });
  ASSERT_TRUE(run.text) << run.error;
  EXPECT_NE(run.text->find("FIELD TREE PAGE"), std::string::npos) << *run.text;
  EXPECT_TRUE(notes.cut_short);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "Poppler failed for " + p +
                              ": the file took too long to read (over 3 s), trying MuPDF fallback");
  expect_report_reads();
}

// What crosses to the engine process comes back whole, and anything cut or of another build
// is refused rather than misread.
TEST(EngineWire, RequestsAndAnswersRoundTripAndDamageIsRefused) {
  StepRequest request(StepKind::RenderPage);
  request.name = std::string("odd \0 name", 10);
  request.search = PdfiumSearch{"libpdfium.so", {"/a/libpdfium.so", "/b/libpdfium.so"}};
  request.document = 77;
  request.page = 65538;
  request.scale = 1.5f;
  request.time_ms = 30'000;
  const std::string bytes = encode_request(request);
  auto back = decode_request(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, request.kind);
  EXPECT_EQ(back->name, request.name);
  EXPECT_EQ(back->search.bare_name, request.search.bare_name);
  EXPECT_EQ(back->search.candidates, request.search.candidates);
  EXPECT_EQ(back->document, 77u);
  EXPECT_EQ(back->page, 65538u);
  EXPECT_EQ(back->scale, 1.5f);
  EXPECT_EQ(back->time_ms, 30'000u);

  StepAnswer answer = StepAnswer::value(std::string(300'000, 'x'));
  answer.count = 3;
  answer.width = 612;
  answer.height = 792;
  answer.cut_short = true;
  answer.over_budget = true;
  const std::string answer_bytes = encode_answer(answer);
  auto answered = decode_answer(answer_bytes);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->kind, StepAnswer::Kind::Value);
  EXPECT_EQ(answered->text, answer.text);
  EXPECT_EQ(answered->count, 3u);
  EXPECT_EQ(answered->width, 612.0f);
  EXPECT_EQ(answered->height, 792.0f);
  EXPECT_TRUE(answered->cut_short);
  EXPECT_TRUE(answered->over_budget);

  for (size_t cut : {size_t{0}, size_t{7}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(decode_request(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(decode_request(bytes + "x"));
  std::string other_build = bytes;
  other_build[0] ^= 0x40;
  EXPECT_FALSE(decode_request(other_build));
  EXPECT_FALSE(decode_answer(answer_bytes.substr(0, answer_bytes.size() - 1)));
}

}  // namespace
}  // namespace sealbook::pdf_reader
