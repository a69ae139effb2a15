// Finds, loads and binds the PDFium library at run time and hands out one initialised handle
// per use. (1) PDFium is not thread-safe: every PDFium call in the process is made under a
// PdfiumLock, one unit of work at a time (a document opened or closed, one page of a text pass,
// one page rendered and its pixels copied, one page view). Handles on several threads live side
// by side and take turns per unit; nobody holds the lock across a whole document or an OCR
// recognition. (2) The library is initialised while at least one handle of it lives: the first
// handle calls FPDF_InitLibrary, the last one FPDF_DestroyLibrary, so the library is never shut
// down under another holder's open documents. (3) Nothing is cached: every handle loads the
// library file (the system counts the loads) and unloads it when dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sealbook_fpdf.h"

namespace sealbook::pdf_reader {

// Every PDFium function the program calls, resolved by name.
struct PdfiumApi {
#define SEALBOOK_PDFIUM_FUNCTIONS(X)                                                             \
  X(FPDF_InitLibrary)                                                                            \
  X(FPDF_DestroyLibrary)                                                                         \
  X(FPDF_GetLastError)                                                                           \
  X(FPDF_LoadCustomDocument) X(FPDF_CloseDocument) X(FPDF_GetPageCount)                          \
      X(FPDFDOC_InitFormFillEnvironment) X(FPDFDOC_ExitFormFillEnvironment) X(FPDF_GetFormType)  \
          X(FPDF_LoadPage) X(FPDF_ClosePage) X(FPDF_GetPageWidthF) X(FPDF_GetPageHeightF)        \
              X(FPDFText_LoadPage) X(FPDFText_ClosePage) X(FPDFText_CountChars)                  \
                  X(FPDFText_GetUnicode) X(FPDFText_GetBoundedText) X(FPDFPage_CountObjects)     \
                      X(FPDFPage_GetObject) X(FPDFPageObj_GetType) X(FPDFTextObj_GetText)        \
                          X(FPDFBitmap_CreateEx) X(FPDFBitmap_FillRect) X(FPDF_RenderPageBitmap) \
                              X(FPDF_FFLDraw) X(FPDFBitmap_GetWidth) X(FPDFBitmap_GetHeight)     \
                                  X(FPDFBitmap_GetStride) X(FPDFBitmap_GetBuffer)                \
                                      X(FPDFBitmap_Destroy)
#define SEALBOOK_PDFIUM_MEMBER(name) decltype(&::name) name = nullptr;
  SEALBOOK_PDFIUM_FUNCTIONS(SEALBOOK_PDFIUM_MEMBER)
#undef SEALBOOK_PDFIUM_MEMBER
  // Only our own library has it; null for PDFium itself.
  decltype(&::FPDF_TakeMemoryShortfall) FPDF_TakeMemoryShortfall = nullptr;
};

// The process-wide PDFium lock, held while this lives. Re-entrant on one thread, so that an
// owner's destructor (pdfium_document.h) may run inside its caller's unit. Hold it for one unit
// of work, never across OCR recognition or a whole document. Any thread.
class PdfiumLock {
 public:
  PdfiumLock();
  ~PdfiumLock();
  PdfiumLock(const PdfiumLock&) = delete;
  PdfiumLock& operator=(const PdfiumLock&) = delete;
};

// An initialised PDFium library. Dropping it calls FPDF_DestroyLibrary when it is the last live
// handle of its library file, then unloads the file. Not copyable, not movable.
class PdfiumLibrary {
 public:
  ~PdfiumLibrary();
  PdfiumLibrary(const PdfiumLibrary&) = delete;
  PdfiumLibrary& operator=(const PdfiumLibrary&) = delete;

  const PdfiumApi& api() const { return api_; }
  const PdfiumApi* operator->() const { return &api_; }

 private:
  friend struct PdfiumBinder;
  PdfiumLibrary(void* handle, const PdfiumApi& api);
  void* handle_;
  PdfiumApi api_;
};

using PdfiumHandle = std::unique_ptr<PdfiumLibrary>;

// Where to look: a bare library name for the system's own search (the executable's RUNPATH
// $ORIGIN first), then full candidate paths in order.
struct PdfiumSearch {
  std::string bare_name;
  std::vector<std::string> candidates;
};

inline constexpr const char* kPdfiumLibraryName = "libpdfium.so";
inline constexpr const char* kPdfiumLoadFailure =
    "Failed to load PDFium library. Please ensure PDFium is installed.";

// The program's search: the bare name, then (debug builds only) the build tree's folder, the
// executable's folder, (debug builds only) "<exe folder>/../../../libs", and
// "<local data folder>/sealbook". A release build never loads code from outside its install.
PdfiumSearch default_pdfium_search();

// The search in force: the test's override, else default_pdfium_search().
PdfiumSearch pdfium_search();

// A handle, or kPdfiumLoadFailure. Writes nothing to standard error whatever fails.
std::variant<PdfiumHandle, std::string> load_pdfium_from(const PdfiumSearch& search);
std::variant<PdfiumHandle, std::string> load_pdfium();

// Tests only: makes load_pdfium() use `search` instead of default_pdfium_search(), or the
// default again with nullopt.
void override_pdfium_search_for_testing(std::optional<PdfiumSearch> search);

}  // namespace sealbook::pdf_reader
