// The memory one page takes, for the program and its engine processes together: a page view
// and a file's import of a decompression-bomb page (one Flate image that unpacks to far more
// than a page's pixels), and of an ordinary report for comparison. The peak is of the whole
// process tree, sampled from /proc every few milliseconds (the engines run in processes of
// their own, which the program's own peak does not count); of a document whose large indexed
// page follows a small picture page and a report scan; of an A3 600-dpi scan in an 8-bit
// palette (7016 x 9921), and of each other kind of image at A3 600 dpi: the same quarters as
// JPEG 2000, a blank JBIG2 page, and a JBIG2 bomb drawn inline (65536 x 65536 blank pixels from
// 8 KiB, which every text engine must read past); last, how long 20 views wait beside one or
// two views that hang until their bound. First, two page counts at once answered by an engine
// program that announces an answer of 1 GiB and sends zeros.
//   bench_page_memory [side] [bomb.pdf] [only]   (the bomb image is side x side pixels, default
//   36000: 1.3 GB; written to bomb.pdf when that is not there, so that another build reads the
//   same; with `only`, just the runs whose name holds it, e.g. "A3")
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/handmade_pdf.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "pdf/temp_dir.h"
#include "watcher/watcher_state.h"

namespace {

using namespace sealbook;
using Clock = std::chrono::steady_clock;

using BenchApp = test_support::FakeApp;

// Resident KiB of every process whose ancestry leads to `root`, `root` included.
uint64_t tree_rss_kib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, uint64_t> rss;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
      if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::strtoull(line.c_str() + 6, nullptr, 10);
    }
  }
  ::closedir(proc);
  uint64_t total = 0;
  for (const auto& [pid, kib] : rss) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  return total;
}

struct Measured {
  double seconds = 0;
  double peak_mib = 0;
  std::string answer;
};

// Runs one command through the dispatcher while a thread samples the tree.
Measured measure(AppHandle& app, const std::string& name, Json args) {
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      const uint64_t now = tree_rss_kib(::getpid());
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto answered = std::make_shared<std::promise<std::string>>();
  auto got = answered->get_future();
  const auto t0 = Clock::now();
  dispatch_command({name, std::move(args),
                    [answered](const Answer& a) {
                      answered->set_value((a.ok() ? "ok " : "error ") + a.encode().substr(0, 140));
                    }},
                   app);
  Measured m;
  m.answer = got.get();
  m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  sampler.join();
  m.peak_mib = static_cast<double>(peak.load()) / 1024.0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::atoi(argv[1]) : 36'000;
  test::TempDir dir;
  fixtures::TempStore store;
  const std::string bomb = argc > 2 ? argv[2] : dir.file("bomb.pdf");
  if (!std::filesystem::exists(bomb))
    std::ofstream(bomb, std::ios::binary) << fixtures::image_bomb_pdf(side);
  const std::string report = dir.file("report.pdf");
  if (!fixtures::write_fixture(fixtures::Fixture::Scan, report)) return 1;
  // A small picture page, the report scan and a large indexed page: each page's budget its own.
  const std::string mixed = dir.file("mixed.pdf");
  {
    std::ifstream in(report, std::ios::binary);
    const std::string scan((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    using fixtures::PicturePage;
    std::ofstream(mixed, std::ios::binary) << fixtures::picture_pages_pdf(
        {PicturePage::indexed(3000), PicturePage::scan(scan), PicturePage::indexed(8000)});
  }
  const std::string only = argc > 3 ? argv[3] : "";
  using fixtures::PicturePage;
  const std::string palette = dir.file("a3-palette.pdf");
  std::ofstream(palette, std::ios::binary)
      << fixtures::picture_pages_pdf({PicturePage::a3_quadrants(7016, 9921)});
  const std::string jpx = dir.file("a3-jpx.pdf");
  std::ofstream(jpx, std::ios::binary)
      << fixtures::picture_pages_pdf({PicturePage::jpx_quadrants(7016, 9921)});
  const std::string jbig2 = dir.file("a3-jbig2.pdf");
  std::ofstream(jbig2, std::ios::binary)
      << fixtures::picture_pages_pdf({PicturePage::jbig2_blank(7016, 9921)});
  const std::string jbig2_bomb = dir.file("jbig2-bomb.pdf");
  std::ofstream(jbig2_bomb, std::ios::binary)
      << fixtures::picture_pages_pdf({PicturePage::jbig2_blank(65536, 65536, true)});
  BenchApp app;
  const std::string junk = dir.file("junk-engine.sh");
  std::ofstream(junk) << "#!/bin/sh\nprintf 'A\\000\\000\\000\\100\\000\\000\\000\\000' >&3\n"
                         "exec cat /dev/zero >&3\n";
  std::filesystem::permissions(junk, std::filesystem::perms::owner_all);
  pdf_reader::set_engine_program(junk);  // first: no engine of the real program is idle yet
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<uint64_t>(peak, tree_rss_kib(::getpid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Clock::now();
  auto first =
      std::async(std::launch::async, [&] { return pdf_reader::get_pdf_page_count(report); });
  auto second =
      std::async(std::launch::async, [&] { return pdf_reader::get_pdf_page_count(report); });
  auto a = first.get();
  auto b = second.get();
  done = true;
  sampler.join();
  std::printf("%-20s %7.2f s  tree peak %6.0f MiB  %s / %s\n", "two junk answers",
              std::chrono::duration<double>(Clock::now() - t0).count(), peak.load() / 1024.0,
              a.ok() ? "ok" : a.error().c_str(), b.ok() ? "ok" : b.error().c_str());
  pdf_reader::set_engine_program(SEALBOOK_ENGINE_PROGRAM);
  std::printf(
      "tree at start: %.0f MiB; bomb file %ld KiB, image %d x %d\n",
      tree_rss_kib(::getpid()) / 1024.0,
      static_cast<long>(std::ifstream(bomb, std::ios::ate | std::ios::binary).tellg() / 1024), side,
      side);
  struct Run {
    const char* what;
    std::string name;
    Json args;
  } runs[] = {
      {"render 0.25, bomb", "render_pdf_page", {{"path", bomb}, {"page", 1}, {"scale", 0.25}}},
      {"render 1.5, bomb", "render_pdf_page", {{"path", bomb}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, bomb", "process_pdf", {{"path", bomb}}},
      {"render 1.5, scan", "render_pdf_page", {{"path", report}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, scan", "process_pdf", {{"path", report}}},
      {"render 1.5, mixed p3", "render_pdf_page", {{"path", mixed}, {"page", 3}, {"scale", 1.5}}},
      {"process_pdf, mixed", "process_pdf", {{"path", mixed}}},
      {"render 0.25, A3 pal", "render_pdf_page", {{"path", palette}, {"page", 1}, {"scale", 0.25}}},
      {"render 1, A3 pal", "render_pdf_page", {{"path", palette}, {"page", 1}, {"scale", 1.0}}},
      {"render 1.5, A3 pal", "render_pdf_page", {{"path", palette}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, A3 pal", "process_pdf", {{"path", palette}}},
      {"render 0.25, A3 JPX", "render_pdf_page", {{"path", jpx}, {"page", 1}, {"scale", 0.25}}},
      {"render 1.5, A3 JPX", "render_pdf_page", {{"path", jpx}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, A3 JPX", "process_pdf", {{"path", jpx}}},
      {"render 1.5, A3 JBIG2", "render_pdf_page", {{"path", jbig2}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, A3 JBIG2", "process_pdf", {{"path", jbig2}}},
      {"render 1.5, JBIG2 bomb", "render_pdf_page",
       {{"path", jbig2_bomb}, {"page", 1}, {"scale", 1.5}}},
      {"process_pdf, JBIG2 bomb", "process_pdf", {{"path", jbig2_bomb}}},
  };
  for (auto& r : runs) {
    if (std::string(r.what).find(only) == std::string::npos) continue;
    Measured m = measure(app, r.name, r.args);
    std::printf("%-20s %7.2f s  tree peak %6.0f MiB  %s\n", r.what, m.seconds, m.peak_mib,
                m.answer.c_str());
    std::fflush(stdout);
  }

  if (!only.empty()) return 0;

  // Beside one and two views that hang until their bound (a page drawing a form 2^32 times),
  // 20 views of the report: the time until the last of them answers.
  const std::string hanging = dir.file("forms.pdf");
  std::ofstream(hanging, std::ios::binary) << fixtures::nested_forms_pdf(32);
  for (int hangs : {1, 2}) {
    struct Waits {
      std::mutex mutex;
      std::condition_variable cv;
      int answered = 0;
      int ok = 0;
    };
    auto waits = std::make_shared<Waits>();
    for (int i = 0; i < hangs; ++i) {
      const std::string copy = dir.file("forms-" + std::to_string(i) + ".pdf");
      std::filesystem::copy_file(hanging, copy, std::filesystem::copy_options::overwrite_existing);
      dispatch_command({"render_pdf_page", Json{{"path", copy}, {"page", 1}, {"scale", 1.0}},
                        [](const Answer&) {}},
                       app);
    }
    const auto start = Clock::now();
    constexpr int kViews = 20;
    for (int i = 0; i < kViews; ++i) {
      dispatch_command({"render_pdf_page", Json{{"path", report}, {"page", 1}, {"scale", 0.5}},
                        [waits](const Answer& a) {
                          std::lock_guard lock(waits->mutex);
                          ++waits->answered;
                          if (a.ok()) ++waits->ok;
                          waits->cv.notify_all();
                        }},
                       app);
    }
    std::unique_lock lock(waits->mutex);
    waits->cv.wait(lock, [&] { return waits->answered == kViews; });
    std::printf("%d views beside %d hanging %7.2f s  (%d ok)\n", kViews, hangs,
                std::chrono::duration<double>(Clock::now() - start).count(), waits->ok);
    std::fflush(stdout);
  }
  // The hanging views end at their bound; the engines end with this process.

  return 0;
}
