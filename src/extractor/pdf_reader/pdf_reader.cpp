// pdf_reader.cpp turns a PDF into report text. It tries the text engines in order and falls
// back to OCR of the rendered pages when no engine's text reads as a report.
// (1) An engine's text is taken when it passes the report validation; a text that is not blank
//     but no report (a scanner's footer line, fonts without a Unicode map) is kept aside, and the
//     chain goes on. When nothing validates, the first non-blank text is the answer, so the
//     parse reports what the document's own text layer lacks.
// (2) The text handed on is never trimmed.
// (3) Every step runs in an engine process (engine_process.h), bounded in time and memory; a
//     step cut short there is an engine that failed, and the chain goes on. Each engine reads
//     the one descriptor that was opened and checked for the call, never the caller's path.
// (4) The PDFium steps of one chain share one open document in their engine process.
#include "extractor/pdf_reader/pdf_reader.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/ocr_pages.h"
#include "util/diagnostics.h"
#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {

using diagnostics::write_line;

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

// The chain's choice: the first text that reads as a report, else the first non-blank one.
class TextChoice {
 public:
  enum class Verdict { Blank, NoReport, Report };

  Verdict offer(std::string text) {
    if (is_blank(text)) return Verdict::Blank;
    if (validate_report_text(text).is_valid) {
      chosen_ = std::move(text);
      return Verdict::Report;
    }
    if (!first_) first_ = std::move(text);
    return Verdict::NoReport;
  }
  bool is_settled() const { return chosen_.has_value(); }
  std::optional<std::string> take() {
    if (chosen_) return std::move(chosen_);
    return std::move(first_);
  }

 private:
  std::optional<std::string> chosen_;
  std::optional<std::string> first_;
};

// The fallback line: `blank` when the engine found no text, else that its text is no report.
std::string fallback_line(TextChoice::Verdict verdict, std::string blank, const std::string& what,
                          const std::string& p, std::string_view next) {
  if (verdict == TextChoice::Verdict::Blank) return blank;
  return what + " text for " + p + " is no report, " + std::string(next);
}

// The steps of one chain, with the text of the last one refused (cut short or over budget).
class ChainSteps {
 public:
  ChainSteps() : bounds_(engine_bounds()) {}

  StepAnswer run(StepRequest request, const file::InputFile& input, bool ocr = false) {
    StepAnswer answer =
        engines_.run(std::move(request), input, ocr ? bounds_.ocr_page : bounds_.text_step);
    if (answer.cut_short || answer.over_budget) cause_ = answer.text;
    return answer;
  }
  bool cut_short() const { return engines_.cut_short(); }
  const std::string& cause() const { return cause_; }

 private:
  EngineBounds bounds_;
  EngineSession engines_;
  std::string cause_;
};

// The three PDFium passes and OCR, each offered to `choice` until one settles it. Fails only
// when the library or the document cannot be loaded.
Result<void> pdfium_or_ocr(std::string_view path, const file::InputFile& input,
                           TextChoice& choice, const OcrProgress& progress, ChainSteps& steps) {
  std::string p(path);
  StepRequest request{StepKind::PdfiumTextLayer};
  request.search = pdfium_search();
  StepAnswer pass = steps.run(request, input);
  if (pass.kind != StepAnswer::Kind::Value) {
    if (pass.cut_short) return ok_result();  // the chain's answer names the bound
    return AppError::pdf_extraction(pass.text);
  }
  const uint32_t page_count = pass.count;

  auto verdict = choice.offer(std::move(pass.text));
  if (choice.is_settled()) return ok_result();
  write_line(fallback_line(verdict, "Pdfium text layer returned empty for " + p + ", trying page objects",
                           "Pdfium text layer", p, "trying page objects"));

  // A pass cut short leaves no document to read: the rest of PDFium is skipped.
  request.kind = StepKind::PdfiumObjects;
  pass = steps.run(request, input);
  if (pass.kind != StepAnswer::Kind::Value) return ok_result();
  verdict = choice.offer(std::move(pass.text));
  if (choice.is_settled()) return ok_result();
  write_line(fallback_line(verdict,
                           "Pdfium page objects returned empty for " + p +
                               ", trying character iteration",
                           "Pdfium page objects", p, "trying character iteration"));

  request.kind = StepKind::PdfiumChars;
  pass = steps.run(request, input);
  if (pass.kind != StepAnswer::Kind::Value) return ok_result();
  verdict = choice.offer(std::move(pass.text));
  if (choice.is_settled()) return ok_result();
  write_line(verdict == TextChoice::Verdict::Blank
                 ? "All text extraction failed for " + p + ", trying OCR fallback"
                 : "No text layer of " + p + " is a report, trying OCR fallback");

  request.kind = StepKind::OcrEngine;
  StepAnswer engine = steps.run(request, input, true);
  Outcome<std::string> ocr = Outcome<std::string>::failure(engine.text);
  if (engine.kind == StepAnswer::Kind::Value) {
    ocr = ocr_pages(
        path, static_cast<uint16_t>(page_count),
        [&](int index) {
          request.kind = StepKind::OcrPage;
          request.page = static_cast<uint32_t>(index);
          return steps.run(request, input, true);
        },
        progress);
  }
  if (!ocr.ok()) {
    write_line("OCR failed for " + p + ": " + ocr.error());
  } else if (choice.offer(std::move(ocr).value()) != TextChoice::Verdict::Blank) {
    write_line("OCR succeeded for " + p);
  } else {
    write_line("OCR returned empty text for " + p);
  }
  return ok_result();
}

// A chain that ended without text because a step was refused (time, memory, an engine of
// another build) says why in that step's words: the file may hold text after all.
Result<std::string> chosen_text(TextChoice& choice, const ChainSteps& steps) {
  if (auto text = choice.take()) return std::move(*text);
  if (!steps.cause().empty()) return AppError::pdf_extraction(steps.cause());
  return AppError::pdf_extraction("No text could be extracted from PDF (all extraction methods failed)");
}

Result<std::string> step_text(StepAnswer answer) {
  if (answer.kind == StepAnswer::Kind::Value) return std::move(answer.text);
  return AppError::pdf_extraction(std::move(answer.text));
}

}  // namespace

Result<std::string> extract_with_poppler(std::string_view path) {
  EngineSession engines;
  return step_text(engines.run(StepRequest{StepKind::Poppler},
                               file::InputFile::open(std::string(path)), engine_bounds().text_step));
}

Result<std::string> extract_with_mupdf(std::string_view path) {
  StepRequest request{StepKind::Mupdf};
  request.name = std::string(path);
  EngineSession engines;
  return step_text(engines.run(std::move(request), file::InputFile::open(std::string(path)),
                               engine_bounds().text_step));
}

Result<std::string> extract_with_pdfium_or_ocr(std::string_view path) {
  TextChoice choice;
  ChainSteps steps;
  const file::InputFile input = file::InputFile::open(std::string(path));
  if (auto done = pdfium_or_ocr(path, input, choice, {}, steps); !done.ok())
    return std::move(done).error();
  return chosen_text(choice, steps);
}

Result<std::string> extract_pdf_text(std::string_view path) {
  return extract_pdf_text(path, file::InputFile::open(std::string(path)));
}

OcrProgress only_forward(OcrProgress listen) {
  if (!listen) return {};
  struct Told {
    uint32_t page = 0;
    uint32_t pages = 0;
  };
  auto told = std::make_shared<Told>();
  return [listen = std::move(listen), told](uint32_t page, uint32_t pages) {
    if (pages == 0) return;
    page = std::min(page, pages);
    if (told->pages != 0 && (pages != told->pages || page <= told->page)) return;
    told->page = page;
    told->pages = pages;
    listen(page, pages);
  };
}

Result<std::string> extract_pdf_text(std::string_view path, const file::InputFile& input,
                                     const OcrProgress& progress, ChainNotes* notes) {
  if (notes != nullptr) *notes = ChainNotes{};
  if (input.kind() == file::InputFile::Kind::Special)
    return AppError::pdf_extraction(file::not_regular_text(path));
  std::string p(path);
  TextChoice choice;
  ChainSteps steps;
  auto result = [&]() -> Result<std::string> {
    StepAnswer first = steps.run(StepRequest{StepKind::Poppler}, input);
    if (first.kind == StepAnswer::Kind::Value) {
      auto verdict = choice.offer(std::move(first.text));
      if (choice.is_settled()) return chosen_text(choice, steps);
      write_line(fallback_line(verdict, "Poppler returned empty text for " + p + ", trying MuPDF fallback",
                               "Poppler", p, "trying MuPDF fallback"));
    } else {
      write_line("Poppler failed for " + p + ": " + first.text + ", trying MuPDF fallback");
    }

    StepRequest mupdf{StepKind::Mupdf};
    mupdf.name = p;
    StepAnswer second = steps.run(std::move(mupdf), input);
    if (second.kind == StepAnswer::Kind::Value) {
      auto verdict = choice.offer(std::move(second.text));
      if (choice.is_settled()) {
        write_line("MuPDF extraction succeeded for " + p);
        return chosen_text(choice, steps);
      }
      write_line(fallback_line(verdict, "MuPDF returned empty text for " + p + ", trying pdfium fallback",
                               "MuPDF", p, "trying pdfium fallback"));
    } else {
      write_line("MuPDF failed for " + p + ": " +
                 AppError::pdf_extraction(second.text).message() + ", trying pdfium fallback");
    }

    auto rest = pdfium_or_ocr(path, input, choice, progress, steps);
    // A text kept from an earlier engine still answers when PDFium cannot load the file.
    if (!rest.ok() && !choice.is_settled()) {
      if (auto text = choice.take()) return std::move(*text);
      return std::move(rest).error();
    }
    return chosen_text(choice, steps);
  }();
  if (notes != nullptr) notes->cut_short = steps.cut_short();
  return result;
}

}  // namespace sealbook::pdf_reader
