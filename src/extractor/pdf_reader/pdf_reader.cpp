// pdf_reader.cpp turns a PDF into report text. It tries the text engines in order and falls
// back to OCR of the rendered pages when no engine's text reads as a report.
// (1) An engine's text is taken when it passes the report validation; a text that is not blank
//     but no report (a scanner's footer line, fonts without a Unicode map) is kept aside, and the
//     chain goes on. When nothing validates, the first non-blank text is the answer, so the
//     parse reports what the document's own text layer lacks.
// (2) The text handed on is never trimmed.
// (3) Every engine opens the document afresh and releases it before the next one runs, each
//     through the one descriptor that was opened and checked for the call (poppler and MuPDF
//     by its /proc/self/fd name), never through the caller's path again.
// (4) The PDFium document serves the three passes and OCR, and is closed before the library.
//     The PDFium lock is taken per page, so other PDFium users go between the pages.
#include "extractor/pdf_reader/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/mupdf_text.h"
#include "extractor/pdf_reader/page_ocr.h"
#include "extractor/pdf_reader/pdfium_document.h"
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

// poppler reports through one process-wide function; its messages are kept per thread so
// that a failure can be described without printing anything.
thread_local std::string t_poppler_message;
void keep_poppler_message(const std::string& message, void*) {
  t_poppler_message = message;
}

std::string to_utf8(const poppler::ustring& s) {
  poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// Calls `read(page, text_page)` for each page in order that has a text page; the first page
// that cannot be loaded ends the walk. Each page is one unit under the PDFium lock.
template <typename Read>
void for_each_text_page(const PdfiumDocument& doc, Read read) {
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    PdfiumLock lock;
    PageRef page = load_page(doc, i);
    if (!page) break;
    TextPageRef text_page = load_text_page(doc, page.get());
    if (text_page) read(page.get(), text_page.get());
  }
}

std::string text_layer_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  for_each_text_page(doc, [&](FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
    double width = api.FPDF_GetPageWidthF(page);
    double height = api.FPDF_GetPageHeightF(page);
    int units = api.FPDFText_GetBoundedText(text_page, 0, height, width, 0, nullptr, 0);
    if (units <= 0) return;
    std::vector<unsigned short> buffer(static_cast<size_t>(units) + 1, 0);
    int got = api.FPDFText_GetBoundedText(text_page, 0, height, width, 0, buffer.data(), units + 1);
    if (got <= 0) return;
    std::string piece = utf16_to_utf8(buffer.data(), static_cast<size_t>(std::min(got, units)));
    if (piece.empty()) return;
    if (!result.empty()) result += '\n';
    result += piece;
  });
  return result;
}

std::string text_object_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    PdfiumLock lock;
    PageRef page = load_page(doc, i);
    if (!page) break;
    // One text page serves every object of the page: loading it costs the whole page's text.
    TextPageRef text_page = load_text_page(doc, page.get());
    int objects = text_page ? api.FPDFPage_CountObjects(page.get()) : 0;
    for (int k = 0; k < objects; ++k) {
      FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), k);
      if (obj == nullptr || api.FPDFPageObj_GetType(obj) != FPDF_PAGEOBJ_TEXT) continue;
      std::string piece;
      unsigned long bytes = api.FPDFTextObj_GetText(obj, text_page.get(), nullptr, 0);
      if (bytes >= 2) {
        std::vector<unsigned short> buffer(bytes / 2 + 1, 0);
        unsigned long filled = api.FPDFTextObj_GetText(obj, text_page.get(), buffer.data(), bytes);
        size_t units = std::min<size_t>(filled / 2, buffer.size());
        while (units > 0 && buffer[units - 1] == 0) --units;  // the terminator
        piece = utf16_to_utf8(buffer.data(), units);
      }
      if (is_blank(piece)) continue;
      if (!result.empty()) result += ' ';
      result += piece;
    }
    result += '\n';
  }
  return result;
}

std::string character_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  for_each_text_page(doc, [&](FPDF_PAGE, FPDF_TEXTPAGE text_page) {
    int chars = api.FPDFText_CountChars(text_page);
    for (int k = 0; k < chars; ++k) {
      unsigned int code = api.FPDFText_GetUnicode(text_page, k);
      if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) continue;
      text::append_utf8(result, static_cast<char32_t>(code));
    }
    result += '\n';
  });
  return result;
}

}  // namespace

namespace {

// Why an engine cannot read `input`, when it cannot; the system's words.
std::optional<std::string> unreadable(const file::InputFile& input) {
  switch (input.kind()) {
    case file::InputFile::Kind::Regular: return std::nullopt;
    case file::InputFile::Kind::Unopened: return std::strerror(input.open_error());
    case file::InputFile::Kind::Folder: return std::strerror(EISDIR);
    case file::InputFile::Kind::Special: break;
  }
  return "not a regular file";
}

Result<std::string> poppler_step(const file::InputFile& input) {
  if (auto why = unreadable(input))
    return AppError::pdf_extraction("cannot open the document: " + *why);
  static std::once_flag quiet_once;
  std::call_once(quiet_once,
                 [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
  t_poppler_message.clear();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file(file::descriptor_path(input.fd())));
  if (!doc) {
    std::string why = t_poppler_message.empty() ? "cannot open the document" : t_poppler_message;
    return AppError::pdf_extraction(why);
  }
  if (doc->is_locked()) return AppError::pdf_extraction("the document is encrypted");
  std::string result;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return AppError::pdf_extraction("cannot read page " + std::to_string(i));
    if (i > 0) result += '\n';
    result += to_utf8(page->text());
  }
  return result;
}

Result<std::string> mupdf_step(std::string_view path, const file::InputFile& input) {
  std::string name(path);
  // MuPDF picks its handler by the name; one that is not valid Unicode opens nothing.
  if (!text::is_valid_utf8(name)) name.clear();
  if (auto why = unreadable(input))
    return AppError::pdf_extraction("MuPDF failed to open PDF: cannot open " + name + ": " + *why);
  mupdf_text::Extraction got =
      mupdf_text::extract_text(name, name.empty() ? "" : file::descriptor_path(input.fd()));
  if (!got.ok) return AppError::pdf_extraction(std::move(got.error));
  return std::move(got.text);
}

}  // namespace

Result<std::string> extract_with_poppler(std::string_view path) {
  return poppler_step(file::InputFile::open(std::string(path)));
}

Result<std::string> extract_with_mupdf(std::string_view path) {
  return mupdf_step(path, file::InputFile::open(std::string(path)));
}

namespace {

// The three PDFium passes and OCR, each offered to `choice` until one settles it. Fails only
// when the library or the document cannot be loaded.
Result<void> pdfium_or_ocr(std::string_view path, const file::InputFile& input,
                           TextChoice& choice, const OcrProgress& progress) {
  auto loaded = load_pdfium();
  if (auto* why = std::get_if<std::string>(&loaded))
    return AppError::pdf_extraction("Failed to load pdfium: " + *why);
  PdfiumHandle lib = std::move(std::get<PdfiumHandle>(loaded));
  std::string p(path);

  // The document goes before the library whatever happens below.
  auto opened = PdfiumDocument::open(*lib, input);
  if (auto* why = std::get_if<std::string>(&opened))
    return AppError::pdf_extraction("Pdfium failed to load PDF: " + *why);
  std::unique_ptr<PdfiumDocument> doc =
      std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));

  auto verdict = choice.offer(text_layer_pass(*doc));
  if (choice.is_settled()) return ok_result();
  write_line(fallback_line(verdict, "Pdfium text layer returned empty for " + p + ", trying page objects",
                           "Pdfium text layer", p, "trying page objects"));

  verdict = choice.offer(text_object_pass(*doc));
  if (choice.is_settled()) return ok_result();
  write_line(fallback_line(verdict,
                           "Pdfium page objects returned empty for " + p +
                               ", trying character iteration",
                           "Pdfium page objects", p, "trying character iteration"));

  verdict = choice.offer(character_pass(*doc));
  if (choice.is_settled()) return ok_result();
  write_line(verdict == TextChoice::Verdict::Blank
                 ? "All text extraction failed for " + p + ", trying OCR fallback"
                 : "No text layer of " + p + " is a report, trying OCR fallback");

  Outcome<std::string> ocr = ocr_pdf_pages(path, *doc, ocr_engine_cell(), progress);
  if (!ocr.ok()) {
    write_line("OCR failed for " + p + ": " + ocr.error());
  } else if (choice.offer(std::move(ocr).value()) != TextChoice::Verdict::Blank) {
    write_line("OCR succeeded for " + p);
  } else {
    write_line("OCR returned empty text for " + p);
  }
  return ok_result();
}

Result<std::string> chosen_text(TextChoice& choice) {
  if (auto text = choice.take()) return std::move(*text);
  return AppError::pdf_extraction(
      "No text could be extracted from PDF (all extraction methods failed)");
}

}  // namespace

Result<std::string> extract_with_pdfium_or_ocr(std::string_view path) {
  TextChoice choice;
  const file::InputFile input = file::InputFile::open(std::string(path));
  if (auto done = pdfium_or_ocr(path, input, choice, {}); !done.ok())
    return std::move(done).error();
  return chosen_text(choice);
}

Result<std::string> extract_pdf_text(std::string_view path) {
  return extract_pdf_text(path, file::InputFile::open(std::string(path)));
}

Result<std::string> extract_pdf_text(std::string_view path, const file::InputFile& input,
                                     const OcrProgress& progress, ChainNotes* notes) {
  if (notes != nullptr) *notes = ChainNotes{};
  if (input.kind() == file::InputFile::Kind::Special)
    return AppError::pdf_extraction(file::not_regular_text(path));
  std::string p(path);
  TextChoice choice;
  auto first = poppler_step(input);
  if (first.ok()) {
    auto verdict = choice.offer(std::move(first).value());
    if (choice.is_settled()) return chosen_text(choice);
    write_line(fallback_line(verdict, "Poppler returned empty text for " + p + ", trying MuPDF fallback",
                             "Poppler", p, "trying MuPDF fallback"));
  } else {
    write_line("Poppler failed for " + p + ": " + first.error().payload_text() +
               ", trying MuPDF fallback");
  }

  auto second = mupdf_step(path, input);
  if (second.ok()) {
    auto verdict = choice.offer(std::move(second).value());
    if (choice.is_settled()) {
      write_line("MuPDF extraction succeeded for " + p);
      return chosen_text(choice);
    }
    write_line(fallback_line(verdict, "MuPDF returned empty text for " + p + ", trying pdfium fallback",
                             "MuPDF", p, "trying pdfium fallback"));
  } else {
    write_line("MuPDF failed for " + p + ": " + second.error().message() +
               ", trying pdfium fallback");
  }

  auto rest = pdfium_or_ocr(path, input, choice, progress);
  // A text kept from an earlier engine still answers when PDFium cannot load the file.
  if (!rest.ok() && !choice.is_settled()) {
    if (auto text = choice.take()) return std::move(*text);
    return std::move(rest).error();
  }
  return chosen_text(choice);
}

}  // namespace sealbook::pdf_reader
