/*
 * Draws each page as two PDFs, one with a text layer and one as a scan, then reads and parses both
 * so that their records can be compared. read_pages loads PDFium once and starts worker threads
 * that take page indices from a shared counter, each with its own OCR engine. For each page,
 * read_page handles the drawing and the text layer, and read_scan recognises the scan, then lays
 * out, repairs and times it for every set of steps. A failure is stored in the reading of its
 * page, so the other pages go on. field_readings then classifies two records field by field.
 */
#include "extractor/scan_reading.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include "engine/page_ocr.h"
#include "engine/pdfium_document.h"
#include "engine/pdfium_loader.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "pdf/temp_dir.h"
#include "util/text.h"

namespace sealbook::scan_reading {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a span cannot come out negative; 250 ms gives 0.25.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The steps that change what Tesseract reads; the others only lay its words out.
std::pair<bool, bool> recognition_of(const ReadingSteps& steps) {
  // Sets with equal pairs share one recognition. A new step that changes recognition must join
  // this pair, or sets that differ in it would be given each other's words.
  return {steps.ocr.dust_whitening, steps.ocr.rereads};
}

// The scan of `path` read under each of `steps`, as the program's page walk reads it: pages
// until the first that does not load, blank page texts left out, the rest joined by a line feed,
// then repaired.
void read_scan(const pdf_reader::PdfiumLibrary& lib, pdf_reader::OcrEngine& engine,
               const std::string& path, const std::vector<ReadingSteps>& steps,
               PageReading& reading) {
  auto opened = pdf_reader::PdfiumDocument::open(lib, path);
  if (auto* why = std::get_if<std::string>(&opened)) {
    reading.failure = path + ": " + *why;
    return;
  }
  const auto& doc = *std::get<std::unique_ptr<pdf_reader::PdfiumDocument>>(opened);
  // One growing text per set of steps, under the same index as in `steps`.
  std::vector<std::string> joined(steps.size());
  reading.ocr_seconds.assign(steps.size(), 0);
  for (int index = 0; index < doc.page_count(); ++index) {
    auto rendered = pdf_reader::render_for_ocr(doc, index);
    if (auto* answer = std::get_if<pdf_reader::StepAnswer>(&rendered)) {
      // Leaves only the page loop: the pages read so far are still repaired and parsed below. Any
      // other answer gives up the whole scan.
      if (answer->kind == pdf_reader::StepAnswer::Kind::NoPage) break;
      reading.failure = path + ": " + answer->text;
      return;
    }
    const auto& image = std::get<pdf_reader::OcrImage>(rendered);
    // Kept per page. With recognition pairs A, B, A, the first pass recognises once and lays out
    // sets 0 and 2, the second serves set 1, and the third is skipped: two recognitions for three
    // sets.
    std::vector<bool> laid_out(steps.size(), false);
    for (size_t s = 0; s < steps.size(); ++s) {
      if (laid_out[s]) continue;
      const Clock::time_point start = Clock::now();
      auto page = pdf_reader::recognise_page(engine, image.rgb.data(), image.width, image.height,
                                             steps[s].ocr);
      const double recognition = seconds_since(start);
      if (!page.ok()) {
        reading.failure = path + ": " + page.error();
        return;
      }
      // Starting at s is enough, since an earlier set with the same pair would already have marked
      // s as laid out.
      for (size_t t = s; t < steps.size(); ++t) {
        if (recognition_of(steps[t]) != recognition_of(steps[s])) continue;
        const Clock::time_point layout_start = Clock::now();
        std::string text = pdf_reader::lay_out_page(page.value(), steps[t].ocr);
        // Each set is charged the full shared recognition, as if it had run alone: 2.0 s with
        // layouts of 0.1 s and 0.2 s gives 2.1 and 2.2. The sum over the sets can therefore exceed
        // the time really spent.
        reading.ocr_seconds[t] += recognition + seconds_since(layout_start);
        laid_out[t] = true;
        // Comes after the time and the mark are stored, so a blank page still costs its time and
        // is not recognised again.
        if (text::trim(text).empty()) continue;
        // Added only between texts: "A", a blank page and "B" give "A\nB".
        if (!joined[t].empty()) joined[t] += '\n';
        joined[t] += text;
      }
    }
  }
  for (size_t s = 0; s < steps.size(); ++s) {
    const Clock::time_point start = Clock::now();
    // Repair works on the joined text, not page by page, and its time is added to the set; parsing
    // is left out of the time.
    reading.scan_texts.push_back(clean_ocr_text(joined[s], steps[s].repair));
    reading.ocr_seconds[s] += seconds_since(start);
    auto record = parse_report_text(reading.scan_texts.back());
    // The empty record keeps scans and scan_texts in step, so index s means the same set in both.
    reading.scans.push_back(record.ok() ? *record : FitTestRecord{});
  }
}

// Draws `page` as text layer and scan under `stem`, and reads both.
PageReading read_page(const pdf_reader::PdfiumLibrary& lib, pdf_reader::OcrEngine& engine,
                      fixtures::FixturePage page, const std::string& stem,
                      const std::vector<ReadingSteps>& steps) {
  PageReading reading;
  const std::string text_path = stem + "-text.pdf";
  const std::string scan_path = stem + "-scan.pdf";
  std::string error;
  // `page` is this function's own copy, so its render can be switched while the content stays the
  // same in both files.
  page.render = fixtures::ReportRender::TextLayer;
  if (!fixtures::write_pdf(text_path, {page}, &error)) {
    reading.failure = text_path + ": " + error;
    return reading;
  }
  page.render = fixtures::ReportRender::Scan;
  if (!fixtures::write_pdf(scan_path, {page}, &error)) {
    reading.failure = scan_path + ": " + error;
    return reading;
  }
  auto text = pdf_reader::extract_pdf_text(text_path);
  if (!text.ok()) {
    reading.failure = text_path + ": " + text.error().message();
    return reading;
  }
  reading.text_layer_text = *text;
  auto record = parse_report_text(reading.text_layer_text);
  // A text layer that does not parse is not a failure of the page: the reason is kept and the scan
  // is read all the same.
  if (record.ok())
    reading.text_layer = *record;
  else
    reading.text_layer_error = record.error().message();
  read_scan(lib, engine, scan_path, steps, reading);
  // With an error code, remove reports trouble without throwing, so a file that cannot be deleted
  // does not spoil a finished reading.
  std::error_code ignored;
  std::filesystem::remove(text_path, ignored);
  std::filesystem::remove(scan_path, ignored);
  return reading;
}

}  // namespace

std::vector<PageReading> read_pages(size_t count,
                                    const std::function<fixtures::FixturePage(size_t)>& page,
                                    const std::vector<ReadingSteps>& steps, size_t threads,
                                    const std::function<void(size_t)>& done) {
  // Sized before the threads start and never resized, so each worker can write its own element
  // without a lock.
  std::vector<PageReading> readings(count);
  auto loaded = pdf_reader::load_pdfium_from({"", {SEALBOOK_TEST_PDFIUM}});
  if (auto* why = std::get_if<std::string>(&loaded)) {
    for (auto& reading : readings) reading.failure = *why;
    return readings;
  }
  const auto& lib = *std::get<pdf_reader::PdfiumHandle>(loaded);
  test::TempDir dir;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // Zero threads become one, and eight threads for three pages become three. The inner max keeps
  // the upper bound at one when count is 0, because clamp needs its lower bound not to exceed the
  // upper.
  const size_t worker_count = std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1));
  for (size_t w = 0; w < worker_count; ++w) {
    // Captures the locals by reference, so the library, the folder and the readings must outlive
    // the threads; the joins before the return see to that.
    workers.emplace_back([&] {
      pdf_reader::OcrEngineCell cell(pdf_reader::embedded_ocr_model(),
                                     pdf_reader::embedded_ocr_model_size());
      auto got = cell.get();
      // The atomic increment hands each index to exactly one worker, and a slow page holds up only
      // the thread that took it.
      for (size_t k = next++; k < count; k = next++) {
        // A worker without an engine still takes its share of pages and marks them with the
        // reason, so none is left looking like an empty success.
        if (auto* why = std::get_if<std::string>(&got))
          readings[k].failure = *why;
        else
          readings[k] = read_page(lib, *std::get<pdf_reader::OcrEngine*>(got), page(k),
                                  dir.file("page-" + std::to_string(k)), steps);
        // Called for failed pages as well, and possibly by several threads at once, so the
        // callback has to cope with that; the same holds for `page`.
        if (done) done(k);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return readings;
}

FieldReading field_reading(const std::string& scan, const std::string& text_layer) {
  // Equality is tested first, so two empty values count as Right. Against "P100", "" is Empty and
  // "P10" is Wrong; any value against an empty text layer is Wrong too.
  if (scan == text_layer) return FieldReading::Right;
  return scan.empty() ? FieldReading::Empty : FieldReading::Wrong;
}

std::array<FieldReading, kRecordDataFieldCount> field_readings(const FitTestRecord& scan,
                                                               const FitTestRecord& text_layer) {
  std::array<FieldReading, kRecordDataFieldCount> readings{};
  // The table holds pointers to members, so one index picks the same field from both records and
  // the result keeps the table's order.
  for (size_t i = 0; i < kRecordDataFieldCount; ++i)
    readings[i] = field_reading(scan.*kRecordDataFields[i], text_layer.*kRecordDataFields[i]);
  return readings;
}

}  // namespace sealbook::scan_reading
