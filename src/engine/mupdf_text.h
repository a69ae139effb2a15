// The MuPDF text engine. It lives in its own shared library, libsealbook_mupdf.so, so that
// MuPDF (about 40 MB with its fonts) is linked once and not into every executable that links
// sealbook_core. Plain types only cross that boundary. Any thread; calls may run at once.
#pragma once

#include <string>

#if defined(SEALBOOK_MUPDF_EXPORTS)
#define SEALBOOK_MUPDF_API __attribute__((visibility("default")))
#else
#define SEALBOOK_MUPDF_API
#endif

namespace sealbook::mupdf_text {

struct Extraction {
  bool ok = false;
  std::string text;   // ok: the pages' texts, blank pages left out, joined by "\n"
  std::string error;  // !ok: the full error text, e.g. "MuPDF failed to load page 1: ..."
};

// The text of the document read from `open_name` (a name that reaches exactly the file meant,
// such as file::descriptor_path), with a clone of the process's base context. `file_name` picks
// the document handler, as MuPDF picks one from a file name; an empty one opens nothing.
SEALBOOK_MUPDF_API Extraction extract_text(const std::string& file_name,
                                           const std::string& open_name);

}  // namespace sealbook::mupdf_text

// The build this library is of. The engine, built with the same id, checks it at start
// (engine/library_pair.h). The engine looks it up by this name, so a library built before it
// existed is told apart too.
extern "C" SEALBOOK_MUPDF_API const char* sealbook_mupdf_build_id();
