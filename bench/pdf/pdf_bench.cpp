// Text extraction of a text-layer report by the chain against the pdftotext command, and OCR
// of one 300-dpi scanned page against the tesseract command on the same image. Each pair runs
// in one process; the run ends with the ratios. Wall time per call is the benchmark's time;
// "cpu_ms" is the CPU time per call of this process or of the command (children included).
// OCR runs twice: on the thread that built the engine, and on a worker of the task runtime,
// which did not (as the imports do).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <vector>

#include "app/task_runtime.h"
#include "engine/engine_steps.h"
#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/handmade_pdf.h"
#include "fixtures/report_pdf.h"
#include "pdf/temp_dir.h"

extern char** environ;

namespace sealbook::pdf_reader {
namespace {

test::TempDir* g_dir = nullptr;
std::string g_text_pdf, g_scan_pdf, g_scan_png, g_dense_page;
std::vector<unsigned char> g_scan_rgb;
int g_scan_width = 0, g_scan_height = 0;

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the command with stdout and stderr on /dev/null; answers its CPU seconds.
double run_command(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void prepare() {
  g_dir = new test::TempDir;
  g_text_pdf = g_dir->file("a.pdf");
  g_dense_page = g_dir->file("dense.pdf");
  {
    // A page of 130 lines, each its own text object, as a dense letter or manual page is.
    std::vector<fixtures::TextLine> lines;
    for (int i = 0; i < 130; ++i)
      lines.push_back({40, 820.0 - 6.2 * i, "Line " + std::to_string(i) +
                                                 " of a dense page of running text, set small", 5});
    std::ofstream(g_dense_page, std::ios::binary) << fixtures::handmade_pdf(lines);
  }
  g_scan_pdf = g_dir->file("c.pdf");
  g_scan_png = g_dir->file("c.png");
  if (!fixtures::write_fixture(fixtures::Fixture::TextLayer, g_text_pdf) ||
      !fixtures::write_fixture(fixtures::Fixture::Scan, g_scan_pdf)) {
    std::fprintf(stderr, "cannot write the fixtures\n");
    std::exit(1);
  }
  // The page at 300 dpi exactly as page OCR renders it; the command reads the same pixels.
  auto loaded = load_pdfium();
  auto lib = std::move(std::get<PdfiumHandle>(loaded));
  auto doc =
      std::move(std::get<std::unique_ptr<PdfiumDocument>>(PdfiumDocument::open(*lib, g_scan_pdf)));
  PageRef page = load_page(*doc, 0);
  const PdfiumApi& api = lib->api();
  int32_t w = scaled_pixels(api.FPDF_GetPageWidthF(page.get()), 300.0f / 72.0f);
  int32_t h = scaled_pixels(api.FPDF_GetPageHeightF(page.get()), 300.0f / 72.0f);
  BitmapRef bitmap = std::move(std::get<BitmapRef>(render_page(*doc, page.get(), w, h)));
  auto* px = static_cast<const unsigned char*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
  int stride = api.FPDFBitmap_GetStride(bitmap.get());
  g_scan_width = w;
  g_scan_height = h;
  g_scan_rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        g_scan_rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = px[y * stride + x * 4 + c];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, g_scan_png.c_str(), 0, g_scan_rgb.data(), w * 3, nullptr);
}

// Arg 1: every step in this process, as before the engine processes: what isolation costs.
void BM_ChainTextLayer(benchmark::State& state) {
  set_engines_in_process_for_testing(state.range(0) == 1);
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    auto text = extract_pdf_text(g_text_pdf);
    if (!text.ok()) state.SkipWithError("chain failed");
    benchmark::DoNotOptimize(text);
  }
  state.counters["cpu_ms"] =
      (cpu_seconds(RUSAGE_SELF) - cpu0) * 1e3 / static_cast<double>(state.iterations());
  set_engines_in_process_for_testing(false);
}

// One PDFium text pass over a dense text page, in this process: the text layer (Arg 0) against
// the page objects (Arg 1), which should cost a few times as much at most.
void BM_PdfiumPass(benchmark::State& state) {
  const file::InputFile input = file::InputFile::open(g_dense_page);
  StepRequest request(state.range(0) == 0 ? StepKind::PdfiumTextLayer : StepKind::PdfiumObjects);
  request.search = pdfium_search();
  for (auto _ : state) {
    ++request.document;  // a document opened afresh each time, as a chain does
    StepAnswer pass = run_step_here(request, input);
    if (pass.kind != StepAnswer::Kind::Value || pass.text.size() < 1000)
      state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(pass);
  }
  (void)run_step_here(StepRequest(StepKind::Release), input);
}

void BM_PdftotextCommand(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    double c = run_command({"pdftotext", g_text_pdf, "-"});
    if (c < 0) state.SkipWithError("pdftotext failed");
    cpu += c;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

// Arg 0: on the benchmark's thread, which builds the engine; arg 1: on a task runtime worker.
void BM_OcrPage(benchmark::State& state) {
  auto got = ocr_engine_cell().get();
  if (!std::holds_alternative<OcrEngine*>(got)) {
    state.SkipWithError("no OCR engine");
    return;
  }
  OcrEngine& engine = *std::get<OcrEngine*>(got);
  auto recognise = [&engine] {
    return recognise_rgb(engine, g_scan_rgb.data(), g_scan_width, g_scan_height);
  };
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    Outcome<std::string> text = Outcome<std::string>::failure("not run");
    if (state.range(0) == 0) {
      text = recognise();
    } else {
      std::promise<void> done;
      spawn_task([&] {
        text = recognise();
        done.set_value();
      });
      done.get_future().wait();
    }
    if (!text.ok()) state.SkipWithError("OCR failed");
    benchmark::DoNotOptimize(text);
  }
  state.counters["cpu_ms"] =
      (cpu_seconds(RUSAGE_SELF) - cpu0) * 1e3 / static_cast<double>(state.iterations());
}

// The command as installed (OpenMP free to use every core), and held to one thread.
void BM_TesseractCommand(benchmark::State& state) {
  std::vector<std::string> env;
  if (state.range(0) == 1) env.push_back("OMP_THREAD_LIMIT=1");
  double cpu = 0;
  for (auto _ : state) {
    double c =
        run_command({"tesseract", g_scan_png, "-", "--oem", "1", "--dpi", "300", "-l", "eng"}, env);
    if (c < 0) state.SkipWithError("tesseract failed");
    cpu += c;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ChainTextLayer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PdftotextCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PdfiumPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Twenty pages: the first page on each pool worker also pays for that thread's first use.
BENCHMARK(BM_OcrPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
// Under load the OpenMP build can take a minute a page: two runs are enough to show it.
BENCHMARK(BM_TesseractCommand)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TesseractCommand)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's wall and CPU time per call for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      double wall_ms = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
      auto it = r.counters.find("cpu_ms");
      std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      times_[name] = {wall_ms, it == r.counters.end() ? 0.0 : static_cast<double>(it->second)};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    auto show = [&](const char* what, const std::string& ours, const std::string& theirs,
                    double target) {
      auto a = times_.find(ours), b = times_.find(theirs);
      if (a == times_.end() || b == times_.end() || b->second.first <= 0) return;
      double wall = a->second.first / b->second.first;
      double cpu = b->second.second > 0 ? a->second.second / b->second.second : 0;
      std::printf(
          "%-44s wall %8.2f ms vs %8.2f ms = %5.2fx (target <= %.1fx: %s); cpu %8.2f ms vs %8.2f "
          "ms = %5.2fx\n",
          what, a->second.first, b->second.first, wall, target, wall <= target ? "met" : "MISSED",
          a->second.second, b->second.second, cpu);
    };
    std::printf("\nRatios (ours / reference):\n");
    show("chain on fixture (a) / pdftotext", "BM_ChainTextLayer", "BM_PdftotextCommand", 1.5);
    show("OCR of one page / tesseract", "BM_OcrPage/0", "BM_TesseractCommand/0", 1.2);
    show("OCR of one page / tesseract, OMP_THREAD_LIMIT=1", "BM_OcrPage/0", "BM_TesseractCommand/1",
         1.2);
    show("OCR on a task worker / on the engine's thread", "BM_OcrPage/1", "BM_OcrPage/0", 1.1);
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace
}  // namespace sealbook::pdf_reader

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sealbook::pdf_reader::prepare();
  sealbook::pdf_reader::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  delete sealbook::pdf_reader::g_dir;
  benchmark::Shutdown();
  return 0;
}
