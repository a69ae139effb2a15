// What the program's own OCR steps cost beside the recogniser's plain reading, on pages that are
// hard for them: a dense two-column page with a code listing, an A3 table of numbers, a report
// under heavy noise, and a blank sheet of noise. Each page is drawn at 300 dpi and recognised
// with every step on and with every step off; the run ends with the ratio of the two per page
// (the steps should cost at most about 1.3 times the plain reading).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/page_ocr.h"

namespace sealbook::pdf_reader {
namespace {

constexpr double kDpi = 300;
constexpr double kPt = kDpi / 72;

struct Page {
  std::vector<unsigned char> rgb;
  int width = 0;
  int height = 0;
};

uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Draws with `paint` on a white page of `width_pt` x `height_pt` and sprinkles `noise` of the
// pixels with black or grey.
template <typename Paint>
Page draw_page(double width_pt, double height_pt, double noise, const Paint& paint) {
  Page page;
  page.width = static_cast<int>(width_pt * kPt);
  page.height = static_cast<int>(height_pt * kPt);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_scale(cr, kPt, kPt);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  page.rgb.resize(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * 3);
  uint64_t state = 42;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const unsigned char* px = data + static_cast<ptrdiff_t>(y) * stride + x * 4;
      unsigned char* out =
          page.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(page.width) + x) * 3;
      unsigned char grey = px[1];
      if (noise > 0 && static_cast<double>(next_random(state) % 1000000) < noise * 1e6)
        grey = static_cast<unsigned char>(next_random(state) % 160);
      out[0] = out[1] = out[2] = grey;
    }
  }
  cairo_surface_destroy(surface);
  return page;
}

void text_at(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// Two columns of running text and a code listing, 7 pt, as a paper's page is.
Page dense_page() {
  return draw_page(595, 842, 0, [](cairo_t* cr) {
    cairo_select_font_face(cr, "Liberation Serif", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 7);
    for (int i = 0; i < 95; ++i)
      text_at(
          cr, 36, 40 + 8.2 * i,
          "The measured factor of line " + std::to_string(i) + " rises, as (3) shows; see [12].");
    cairo_select_font_face(cr, "Liberation Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    for (int i = 0; i < 95; ++i)
      text_at(cr, 306, 40 + 8.2 * i,
              "  if (x[" + std::to_string(i) + "] != y->z) { q += f(&a, *b); } // ok;");
  });
}

// An A3 page of a table: 70 rows of 12 cells of numbers and codes.
Page a3_table_page() {
  return draw_page(842, 1191, 0, [](cairo_t* cr) {
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 8);
    for (int row = 0; row < 70; ++row) {
      for (int col = 0; col < 12; ++col) {
        text_at(cr, 30 + 66.0 * col, 40 + 16.0 * row,
                col % 3 == 0 ? "TC-" + std::to_string(row * 12 + col)
                             : std::to_string((row + 1) * (col + 7) * 13 % 9973) + ".5");
      }
    }
  });
}

// A report's lines under heavy noise (every 12th pixel dark), and a blank sheet of the same.
Page noisy_page(bool blank) {
  return draw_page(595, 842, 0.08, [blank](cairo_t* cr) {
    if (blank) return;
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    const char* const rows[] = {"ID NUMBER  12345  MASK  NONE", "COMPANY  ACME CORP.  EYEWEAR  NO",
                                "LOCATION  SITE 1  HEAD WEAR  NONE", "NORMAL BREATHING  60  200  Y",
                                "DEEP BREATHING  60  185  Y"};
    for (int i = 0; i < 40; ++i) text_at(cr, 50, 60 + 18.0 * i, rows[i % 5]);
  });
}

std::map<std::string, Page>& pages() {
  static std::map<std::string, Page> all = {{"dense two-column page", dense_page()},
                                            {"A3 table", a3_table_page()},
                                            {"report under heavy noise", noisy_page(false)},
                                            {"blank sheet of noise", noisy_page(true)}};
  return all;
}

const char* const kPageNames[] = {"dense two-column page", "A3 table", "report under heavy noise",
                                  "blank sheet of noise"};

std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

// Arg 0: every step off; 1: every step on; 2: only the dust clearing; 3: only the re-reads.
void BM_PageOcr(benchmark::State& state, const char* name) {
  auto got = ocr_engine_cell().get();
  if (!std::holds_alternative<OcrEngine*>(got)) {
    state.SkipWithError("no OCR engine");
    return;
  }
  OcrEngine& engine = *std::get<OcrEngine*>(got);
  const Page& page = pages().at(name);
  OcrSteps steps = state.range(0) == 1 ? OcrSteps{} : OcrSteps::none();
  if (state.range(0) == 2) steps.dust_whitening = true;
  if (state.range(0) == 3) steps.rereads = true;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto read = recognise_page(engine, page.rgb.data(), page.width, page.height, steps);
    if (!read.ok()) state.SkipWithError("OCR failed");
    std::string text = read.ok() ? lay_out_page(read.value(), steps) : std::string();
    benchmark::DoNotOptimize(text);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  static const char* const kRuns[] = {" off", " on", " dust", " rereads"};
  seconds()[std::string(name) + kRuns[state.range(0)]] =
      total / static_cast<double>(state.iterations());
}

}  // namespace
}  // namespace sealbook::pdf_reader

int main(int argc, char** argv) {
  using namespace sealbook::pdf_reader;
  for (const char* name : kPageNames) {
    benchmark::RegisterBenchmark(("PageOcr/" + std::string(name)).c_str(), BM_PageOcr, name)
        ->DenseRange(0, 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nOCR over the plain reading (every step off): every step on; the dust clearing "
      "alone; the re-reads alone\n");
  for (const char* name : kPageNames) {
    const double off = seconds()[std::string(name) + " off"];
    if (off <= 0) continue;
    std::printf("  %-26s plain %6.1f s  on %.2f  dust %.2f  re-reads %.2f\n", name, off,
                seconds()[std::string(name) + " on"] / off,
                seconds()[std::string(name) + " dust"] / off,
                seconds()[std::string(name) + " rereads"] / off);
  }
  return 0;
}
