// Each of the program's OCR steps weighed against the plain reading (every step off) on seeded
// random report scans: the plain reading, each step alone on top of it, and every step on. Each
// scan is recognised once per distinct recognition (plain, dust whitening alone, re-reads alone,
// both); the layout and repair steps reuse those recognitions. Against the same page's text
// layer, per step: the fields it mends (not as the text layer plain, as it with the step) and
// breaks (the other way round), the scans with any field unlike the text layer, and the values
// stored that the page does not show; then the OCR time of every step on over plain, per page.
//
//   bench_ocr_steps [--scans N] [--seed S] [--threads T] [--show-failing] [--all-but | --quick]
//
// --all-but adds, for each step, the reading with every other step on: what the step mends and
// breaks among the others, which alone over the plain reading it may not show. --quick reads
// plain and every step on only: a change's mends and breaks in a quarter of the time.
//
// Defaults: 500 scans from seed 1 on 4 threads; SEALBOOK_BENCH_OCR_SCANS sets the default count
// (make bench runs every bench without arguments).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/scan_reading.h"
#include "fixtures/random_report.h"
#include "util/diagnostics.h"

namespace sealbook {
namespace {

using scan_reading::FieldReading;
using scan_reading::ReadingSteps;

struct Options {
  size_t scans = 500;
  uint64_t seed = 1;
  size_t threads = 4;
  bool show_failing = false;
  bool all_but = false;  // also read with every step on but one, for each step
  bool quick = false;    // only plain and every step on: a change's breaks in a quarter the time
};

bool read_count(const char* text, uint64_t& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  out = value;
  return true;
}

bool read_options(int argc, char** argv, Options& options) {
  uint64_t value = 0;
  if (const char* scans = std::getenv("SEALBOOK_BENCH_OCR_SCANS")) {
    if (!read_count(scans, value) || value == 0) {
      std::fprintf(stderr, "SEALBOOK_BENCH_OCR_SCANS: not a count of scans: %s\n", scans);
      return false;
    }
    options.scans = value;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--show-failing") {
      options.show_failing = true;
      continue;
    }
    if (arg == "--all-but") {
      options.all_but = true;
      continue;
    }
    if (arg == "--quick") {
      options.quick = true;
      continue;
    }
    const bool takes_value = arg == "--scans" || arg == "--seed" || arg == "--threads";
    if (!takes_value || i + 1 >= argc || !read_count(argv[i + 1], value)) {
      std::fprintf(stderr,
                   "usage: bench_ocr_steps [--scans N] [--seed S] [--threads T] "
                   "[--show-failing] [--all-but | --quick]\n");
      return false;
    }
    ++i;
    if (arg == "--scans") options.scans = value;
    if (arg == "--seed") options.seed = value;
    if (arg == "--threads") options.threads = value;
  }
  if (options.scans == 0 || options.threads == 0 || options.threads > 64) {
    std::fprintf(stderr,
                 "bench_ocr_steps: --scans and --threads must be at least 1 (threads "
                 "at most 64)\n");
    return false;
  }
  return true;
}

struct Config {
  std::string name;
  ReadingSteps steps;
};

// Plain, each step alone over it, every step on; with `all_but`, then every step on but one.
std::vector<Config> configs(bool all_but, bool quick) {
  std::vector<Config> out;
  const ReadingSteps plain = scan_reading::plain_steps();
  out.push_back({"plain", plain});
  if (quick) {
    out.push_back({"all on", scan_reading::all_steps()});
    return out;
  }
  const std::pair<const char*, bool pdf_reader::OcrSteps::*> kOcrSteps[] = {
      {"dust_whitening", &pdf_reader::OcrSteps::dust_whitening},
      {"rereads", &pdf_reader::OcrSteps::rereads},
      {"inkless_parts", &pdf_reader::OcrSteps::inkless_parts},
      {"edge_marks", &pdf_reader::OcrSteps::edge_marks},
      {"leaning_bars", &pdf_reader::OcrSteps::leaning_bars},
      {"capitals_by_height", &pdf_reader::OcrSteps::capitals_by_height},
      {"hyphen_joins", &pdf_reader::OcrSteps::hyphen_joins},
      {"speck_rules", &pdf_reader::OcrSteps::speck_rules}};
  for (const auto& [name, step] : kOcrSteps) {
    ReadingSteps one = plain;
    one.ocr.*step = true;
    out.push_back({name, one});
  }
  std::vector<Config> but_one;
  for (const auto& [name, step] : kOcrSteps) {
    ReadingSteps all = scan_reading::all_steps();
    all.ocr.*step = false;
    but_one.push_back({std::string("all but ") + name, all});
  }
  const std::pair<const char*, bool OcrRepairSteps::*> kRepairSteps[] = {
      {"value_specks", &OcrRepairSteps::value_specks},
      {"size_repair", &OcrRepairSteps::size_repair}};
  for (const auto& [name, step] : kRepairSteps) {
    ReadingSteps one = plain;
    one.repair.*step = true;
    out.push_back({name, one});
    ReadingSteps all = scan_reading::all_steps();
    all.repair.*step = false;
    but_one.push_back({std::string("all but ") + name, all});
  }
  out.push_back({"all on", scan_reading::all_steps()});
  if (all_but) out.insert(out.end(), but_one.begin(), but_one.end());
  return out;
}

struct Tally {
  size_t mends = 0;
  size_t breaks = 0;
  size_t scans_off = 0;  // scans with any field unlike the text layer
  size_t empty = 0;
  size_t wrong = 0;  // values stored that the page does not show
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string page_name(uint64_t seed, const fixtures::FixturePage& page) {
  char name[160];
  std::snprintf(name, sizeof name, "seed %llu (%s %gpt +%gpt %gdpi%s%s%s%s)",
                static_cast<unsigned long long>(seed), fixtures::face_name(page.face),
                page.text_size_pt, page.word_spacing_pt, page.scan_dpi,
                page.dots.empty() ? "" : " dots", page.value_dust.empty() ? "" : " value-dust",
                page.cell_gap_specks.empty() ? "" : " gap-specks",
                page.gap_smears.empty() ? "" : " smears");
  return name;
}

void silence(std::string_view) {}

int run(const Options& options) {
  // The OCR's progress lines would bury the tables.
  diagnostics::set_line_sink(&silence);
  const std::vector<Config> steps = configs(options.all_but, options.quick);
  std::vector<ReadingSteps> reading_steps;
  for (const auto& c : steps) reading_steps.push_back(c.steps);
  size_t all_on = 0;
  while (steps[all_on].name != "all on") ++all_on;

  std::vector<fixtures::FixturePage> pages;
  for (size_t k = 0; k < options.scans; ++k)
    pages.push_back(fixtures::random_report_page(options.seed + k));
  std::printf(
      "bench_ocr_steps: %zu random report scans from seed %llu on %zu threads, %zu "
      "readings each\n",
      options.scans, static_cast<unsigned long long>(options.seed), options.threads, steps.size());
  std::fflush(stdout);
  std::atomic<size_t> read{0};
  const auto readings = scan_reading::read_pages(
      pages.size(), [&](size_t k) { return pages[k]; }, reading_steps, options.threads,
      [&](size_t) {
        const size_t n = ++read;
        if (n % 50 == 0) std::fprintf(stderr, "  %zu of %zu scans read\n", n, pages.size());
      });

  std::vector<Tally> tallies(steps.size());
  std::map<std::string, std::pair<size_t, std::pair<size_t, size_t>>> faces;  // scans, off
  std::vector<double> plain_seconds, all_on_seconds, ratios;
  size_t failed = 0, unparsed_text_layers = 0, text_layer_faults = 0;
  std::vector<std::string> failing;
  for (size_t k = 0; k < readings.size(); ++k) {
    const auto& reading = readings[k];
    const uint64_t seed = options.seed + k;
    const std::string name = page_name(seed, pages[k]);
    if (!reading.failure.empty()) {
      ++failed;
      failing.push_back(name + ": " + reading.failure);
      continue;
    }
    if (!reading.text_layer_error.empty()) {
      ++unparsed_text_layers;
      failing.push_back(name + ": text layer: " + reading.text_layer_error);
      continue;
    }
    const FitTestRecord printed = fixtures::stored_record(pages[k].record);
    bool text_layer_fault = false;
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      if (reading.text_layer.*kRecordDataFields[i] == printed.*kRecordDataFields[i]) continue;
      ++text_layer_faults;
      text_layer_fault = true;
      failing.push_back(name + " " + std::string(kRecordDataFieldNames[i]) + ": text layer \"" +
                        reading.text_layer.*kRecordDataFields[i] + "\", printed \"" +
                        printed.*kRecordDataFields[i] + "\"");
    }
    // The generator drew a value its own text layer does not read: show what the layer says.
    if (text_layer_fault && options.show_failing)
      failing.push_back(name + " text layer:\n" + reading.text_layer_text + "----");
    std::vector<std::array<FieldReading, kRecordDataFieldCount>> fields;
    for (const auto& scan : reading.scans)
      fields.push_back(scan_reading::field_readings(scan, reading.text_layer));
    for (size_t s = 0; s < steps.size(); ++s) {
      bool off = false;
      // An "all but" row weighs its step among all the others: every step on against it.
      const bool in_company = s > all_on;
      for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
        const bool plain_right = fields[in_company ? s : 0][i] == FieldReading::Right;
        const bool right = fields[s][i] == FieldReading::Right;
        const bool with_step = fields[in_company ? all_on : s][i] == FieldReading::Right;
        tallies[s].mends += !plain_right && with_step;
        tallies[s].breaks += plain_right && !with_step;
        if (in_company && options.show_failing && plain_right && !with_step)
          failing.push_back(name + " " + std::string(kRecordDataFieldNames[i]) + ": " +
                            steps[s].name + " \"" + reading.scans[s].*kRecordDataFields[i] +
                            "\", all on \"" + reading.scans[all_on].*kRecordDataFields[i] + "\"");
        tallies[s].empty += fields[s][i] == FieldReading::Empty;
        tallies[s].wrong += fields[s][i] == FieldReading::Wrong;
        off |= !right;
      }
      tallies[s].scans_off += off;
    }
    auto& face = faces[fixtures::face_name(pages[k].face)];
    ++face.first;
    bool plain_off = false, all_off = false;
    for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
      plain_off |= fields[0][i] != FieldReading::Right;
      all_off |= fields[all_on][i] != FieldReading::Right;
      if (!options.show_failing) continue;
      if (fields[0][i] == FieldReading::Right && fields[all_on][i] == FieldReading::Right) continue;
      failing.push_back(name + " " + std::string(kRecordDataFieldNames[i]) + ": plain \"" +
                        reading.scans[0].*kRecordDataFields[i] + "\", all on \"" +
                        reading.scans[all_on].*kRecordDataFields[i] + "\", text layer \"" +
                        reading.text_layer.*kRecordDataFields[i] + "\"");
    }
    face.second.first += plain_off;
    face.second.second += all_off;
    plain_seconds.push_back(reading.ocr_seconds[0]);
    all_on_seconds.push_back(reading.ocr_seconds[all_on]);
    if (reading.ocr_seconds[0] > 0)
      ratios.push_back(reading.ocr_seconds[all_on] / reading.ocr_seconds[0]);
  }

  const size_t measured = readings.size() - failed - unparsed_text_layers;
  std::printf(
      "\n%zu scans measured (%zu failed to draw or read, %zu text layers did not parse); "
      "text layer fields unlike the printed value: %zu\n",
      measured, failed, unparsed_text_layers, text_layer_faults);
  std::printf("\n%-20s %8s %8s %12s %12s %12s\n", "reading", "mends", "breaks", "scans off",
              "fields empty", "values wrong");
  for (size_t s = 0; s < steps.size(); ++s)
    std::printf("%-28s %8zu %8zu %12zu %12zu %12zu\n", steps[s].name.c_str(), tallies[s].mends,
                tallies[s].breaks, tallies[s].scans_off, tallies[s].empty, tallies[s].wrong);
  std::printf(
      "(mends: fields unlike the text layer plain and as it with the reading; breaks: "
      "the other way round;\n for \"all but\" rows, the same of every step on against that "
      "reading: what its step does among the others;\n scans off: scans with any field unlike "
      "the text layer; values wrong: values stored that the page does not show)\n");
  std::printf("\n%-14s %6s %12s %12s\n", "face", "scans", "plain off", "all on off");
  for (const auto& [name, face] : faces)
    std::printf("%-14s %6zu %12zu %12zu\n", name.c_str(), face.first, face.second.first,
                face.second.second);
  double worst = 0;
  for (double r : ratios) worst = std::max(worst, r);
  std::printf(
      "\nOCR time per page (recognition, layout and repair): plain median %.2f s, all on "
      "median %.2f s; all on over plain: median %.2fx, worst %.2fx\n",
      median(plain_seconds), median(all_on_seconds), median(ratios), worst);
  if (options.show_failing || failed + unparsed_text_layers + text_layer_faults > 0) {
    std::printf("\n");
    for (const auto& line : failing) std::printf("%s\n", line.c_str());
  }
  return failed + unparsed_text_layers > 0 ? 1 : 0;
}

}  // namespace
}  // namespace sealbook

int main(int argc, char** argv) {
  sealbook::Options options;
  if (!sealbook::read_options(argc, argv, options)) return 2;
  return sealbook::run(options);
}
