// Shared pieces of the fuzz targets: the seed corpora's folder names and a private folder for
// targets that must hand the code a file path.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/pdfium_loader.h"
#include "extractor/pdf_reader/engine_process.h"

namespace sealbook::fuzz {

// A folder of this process, made on first use and removed at exit; parallel fuzz jobs each
// get their own.
inline const std::filesystem::path& work_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sealbook-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string to_remove = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(to_remove, ec);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

#ifdef SEALBOOK_FUZZ_PDFIUM
// Points the PDFium loader at the build's library and keeps one extra reference to it: the
// program unloads the library after each document, and libFuzzer would then read the coverage
// counters of an unmapped library. The engines run in the fuzzer's own process, where its
// coverage and sanitizers see them.
inline void pin_pdfium() {
  pdf_reader::set_engines_in_process_for_testing(true);
  if (dlopen(SEALBOOK_FUZZ_PDFIUM, RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", SEALBOOK_FUZZ_PDFIUM, dlerror());
    std::abort();
  }
  pdf_reader::override_pdfium_search_for_testing(pdf_reader::PdfiumSearch{"", {SEALBOOK_FUZZ_PDFIUM}});
}
#endif

// A property of the code that the input broke: report it as a crash with a reason.
[[noreturn]] inline void property_failed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace sealbook::fuzz
