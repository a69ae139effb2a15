// pdf_reader.cpp turns a PDF into report text. It tries the text engines in order and falls
// back to OCR of the rendered pages only when every engine finds no text.
// (1) The blank test is the only test of an engine's text; the text handed on is never trimmed.
// (2) Every engine opens the document afresh and releases it before the next one runs.
// (3) The PDFium document serves the three passes and OCR, and is closed before the library.
#include "extractor/pdf_reader/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "extractor/pdf_reader/mupdf_text.h"
#include "extractor/pdf_reader/page_ocr.h"
#include "extractor/pdf_reader/pdfium_document.h"
#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {

void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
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

std::string text_layer_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    PageRef page = load_page(doc, i);
    if (!page) break;
    TextPageRef text_page = load_text_page(doc, page.get());
    if (!text_page) continue;
    double width = api.FPDF_GetPageWidthF(page.get());
    double height = api.FPDF_GetPageHeightF(page.get());
    int units = api.FPDFText_GetBoundedText(text_page.get(), 0, height, width, 0, nullptr, 0);
    if (units <= 0) continue;
    std::vector<unsigned short> buffer(static_cast<size_t>(units) + 1, 0);
    int got =
        api.FPDFText_GetBoundedText(text_page.get(), 0, height, width, 0, buffer.data(), units + 1);
    if (got <= 0) continue;
    std::string piece = utf16_to_utf8(buffer.data(), static_cast<size_t>(std::min(got, units)));
    if (piece.empty()) continue;
    if (!result.empty()) result += '\n';
    result += piece;
  }
  return result;
}

std::string text_object_pass(const PdfiumDocument& doc) {
  const PdfiumApi& api = doc.api();
  std::string result;
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    PageRef page = load_page(doc, i);
    if (!page) break;
    int objects = api.FPDFPage_CountObjects(page.get());
    for (int k = 0; k < objects; ++k) {
      FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), k);
      if (obj == nullptr || api.FPDFPageObj_GetType(obj) != FPDF_PAGEOBJ_TEXT) continue;
      std::string piece;
      {
        TextPageRef text_page = load_text_page(doc, page.get());
        if (text_page) {
          unsigned long bytes = api.FPDFTextObj_GetText(obj, text_page.get(), nullptr, 0);
          if (bytes >= 2) {
            std::vector<unsigned short> buffer(bytes / 2 + 1, 0);
            unsigned long filled =
                api.FPDFTextObj_GetText(obj, text_page.get(), buffer.data(), bytes);
            size_t units = std::min<size_t>(filled / 2, buffer.size());
            while (units > 0 && buffer[units - 1] == 0) --units;  // the terminator
            piece = utf16_to_utf8(buffer.data(), units);
          }
        }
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
  uint16_t count = doc.page_count();
  for (int i = 0; i < count; ++i) {
    PageRef page = load_page(doc, i);
    if (!page) break;
    TextPageRef text_page = load_text_page(doc, page.get());
    if (!text_page) continue;
    int chars = api.FPDFText_CountChars(text_page.get());
    for (int k = 0; k < chars; ++k) {
      unsigned int code = api.FPDFText_GetUnicode(text_page.get(), k);
      if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) continue;
      text::append_utf8(result, static_cast<char32_t>(code));
    }
    result += '\n';
  }
  return result;
}

}  // namespace

Result<std::string> extract_with_poppler(std::string_view path) {
  static std::once_flag quiet_once;
  std::call_once(quiet_once,
                 [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
  t_poppler_message.clear();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(std::string(path)));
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

Result<std::string> extract_with_mupdf(std::string_view path) {
  std::string name(path);
  if (!text::is_valid_utf8(name)) name.clear();
  mupdf_text::Extraction got = mupdf_text::extract_text(name);
  if (!got.ok) return AppError::pdf_extraction(std::move(got.error));
  return std::move(got.text);
}

Result<std::string> extract_with_pdfium_or_ocr(std::string_view path) {
  auto loaded = load_pdfium();
  if (auto* why = std::get_if<std::string>(&loaded))
    return AppError::pdf_extraction("Failed to load pdfium: " + *why);
  PdfiumHandle lib = std::move(std::get<PdfiumHandle>(loaded));
  std::string p(path);

  // The document goes before the library whatever happens below.
  auto opened = PdfiumDocument::open(*lib, path);
  if (auto* why = std::get_if<std::string>(&opened))
    return AppError::pdf_extraction("Pdfium failed to load PDF: " + *why);
  std::unique_ptr<PdfiumDocument> doc =
      std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));

  std::string text = text_layer_pass(*doc);
  if (!is_blank(text)) return text;
  write_line("Pdfium text layer returned empty for " + p + ", trying page objects");

  text = text_object_pass(*doc);
  if (!is_blank(text)) return text;
  write_line("Pdfium page objects returned empty for " + p + ", trying character iteration");

  text = character_pass(*doc);
  if (!is_blank(text)) return text;
  write_line("All text extraction failed for " + p + ", trying OCR fallback");

  Outcome<std::string> ocr = ocr_pdf_pages(path, *doc);
  if (!ocr.ok()) {
    write_line("OCR failed for " + p + ": " + ocr.error());
  } else if (!is_blank(ocr.value())) {
    write_line("OCR succeeded for " + p);
    return std::move(ocr).value();
  } else {
    write_line("OCR returned empty text for " + p);
  }
  return AppError::pdf_extraction(
      "No text could be extracted from PDF (all extraction methods failed)");
}

Result<std::string> extract_pdf_text(std::string_view path) {
  std::string p(path);
  auto first = extract_with_poppler(path);
  if (first.ok() && !is_blank(*first)) return std::move(first).value();
  if (first.ok()) {
    write_line("Poppler returned empty text for " + p + ", trying MuPDF fallback");
  } else {
    write_line("Poppler failed for " + p + ": " + first.error().payload_text() +
               ", trying MuPDF fallback");
  }

  auto second = extract_with_mupdf(path);
  if (second.ok() && !is_blank(*second)) {
    write_line("MuPDF extraction succeeded for " + p);
    return std::move(second).value();
  }
  if (second.ok()) {
    write_line("MuPDF returned empty text for " + p + ", trying pdfium fallback");
  } else {
    write_line("MuPDF failed for " + p + ": " + second.error().message() +
               ", trying pdfium fallback");
  }
  return extract_with_pdfium_or_ocr(path);
}

Result<std::string> extract_pdf_text_for_command(std::string path) {
  return extract_pdf_text(path);
}

}  // namespace sealbook::pdf_reader
