// Reading report pages as the program reads a scan, under chosen sets of its OCR steps, beside
// the same page's text layer: the measuring tool of the scan tests and of the OCR steps bench.
// Each page is drawn twice (text layer, scan); the scan is rendered once and recognised once per
// distinct pair of recognition steps (dust whitening, re-reads), and every set of layout and
// repair steps is applied to that same recognition. No gtest here: failures come back as texts.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "database/record.h"
#include "engine/ocr_layout.h"
#include "extractor/ocr_repair/ocr_repair.h"
#include "fixtures/report_pdf.h"

namespace sealbook::scan_reading {

// Which of the program's steps a reading runs: over Tesseract's words, and in the text repair.
struct ReadingSteps {
  pdf_reader::OcrSteps ocr;
  OcrRepairSteps repair;
};

// Tesseract's words as they are and the repair's own steps off.
inline ReadingSteps plain_steps() {
  return {pdf_reader::OcrSteps::none(), OcrRepairSteps{false, false}};
}
// Every step on, as the program reads.
inline ReadingSteps all_steps() {
  return {};
}

// One page read from its text layer and from its scan under each set of steps asked for.
struct PageReading {
  std::string failure;  // drawing the page or reading a file failed: why (the rest is empty)
  std::string text_layer_text;
  std::string text_layer_error;  // the text layer's text did not parse: why
  FitTestRecord text_layer;      // empty when it did not parse
  // One each per set of steps, in the order asked for. A scan whose text does not parse stores
  // the empty record.
  std::vector<std::string> scan_texts;  // repaired
  std::vector<FitTestRecord> scans;
  // The OCR time of each set's reading: the recognition it shares with others, its layout and
  // repair (not the page's render, which every set shares).
  std::vector<double> ocr_seconds;
};

// Draws page(k) for every k < count as text layer and as scan (into a temporary folder, removed
// after), reads the text layer through the PDF chain and the scan through recognition, layout and
// repair under each of `steps`, and parses every text. Pages go to `threads` threads (at least
// one), each with an OCR engine of its own. `done`, when given, hears each page's index once it
// is read, on the thread that read it.
std::vector<PageReading> read_pages(size_t count,
                                    const std::function<fixtures::FixturePage(size_t)>& page,
                                    const std::vector<ReadingSteps>& steps, size_t threads,
                                    const std::function<void(size_t)>& done = {});

// How a scan's field reads beside the text layer's.
enum class FieldReading {
  Right,  // as the text layer
  Empty,  // nothing, where the text layer has a value
  Wrong,  // a value the text layer does not have: a value stored that the page does not show
};
FieldReading field_reading(const std::string& scan, const std::string& text_layer);

// Every data field of `scan` beside `text_layer`, in kRecordDataFields order.
std::array<FieldReading, kRecordDataFieldCount> field_readings(const FitTestRecord& scan,
                                                               const FitTestRecord& text_layer);

}  // namespace sealbook::scan_reading
