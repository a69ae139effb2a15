// dlopen/dlsym binding of the PDFium library. Each failure (absent file, not a library, a
// function missing) is silent; only the final text is reported.
#include "engine/pdfium_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace sealbook::pdf_reader {

namespace {
// Never destroyed: a detached watch thread may still be rendering a page when the process ends.
std::recursive_mutex& pdfium_mutex() {
  static auto* const mutex = new std::recursive_mutex();
  return *mutex;
}

// Live handles per loaded library file (dlopen answers the same handle for the same file), so
// that a second file bound meanwhile (a test's scripted PDFium) is initialised for its own.
// Under pdfium_mutex().
std::map<void*, int>& live_handles() {
  static auto* const live = new std::map<void*, int>();
  return *live;
}

std::mutex g_override_mutex;
std::optional<PdfiumSearch> g_override;  // guarded by g_override_mutex
}  // namespace

struct PdfiumBinder {
  // The library at `name` with every function bound, or null (library unloaded again).
  static PdfiumHandle bind(const std::string& name) {
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      dlerror();  // drop the reason: failures are silent
      return nullptr;
    }
    PdfiumApi api;
    bool complete = true;
#define SEALBOOK_PDFIUM_BIND(fn)                                   \
  api.fn = reinterpret_cast<decltype(api.fn)>(dlsym(handle, #fn)); \
  if (api.fn == nullptr) complete = false;
    SEALBOOK_PDFIUM_FUNCTIONS(SEALBOOK_PDFIUM_BIND)
#undef SEALBOOK_PDFIUM_BIND
    if (!complete) {
      dlerror();
      dlclose(handle);
      return nullptr;
    }
    api.FPDF_TakeMemoryShortfall = reinterpret_cast<decltype(api.FPDF_TakeMemoryShortfall)>(
        dlsym(handle, "FPDF_TakeMemoryShortfall"));
    dlerror();
    return PdfiumHandle(new PdfiumLibrary(handle, api));
  }
};

PdfiumLock::PdfiumLock() {
  pdfium_mutex().lock();
}
PdfiumLock::~PdfiumLock() {
  pdfium_mutex().unlock();
}

PdfiumLibrary::PdfiumLibrary(void* handle, const PdfiumApi& api) : handle_(handle), api_(api) {
  PdfiumLock lock;
  if (live_handles()[handle_]++ == 0) api_.FPDF_InitLibrary();
}

PdfiumLibrary::~PdfiumLibrary() {
  {
    PdfiumLock lock;
    auto live = live_handles().find(handle_);
    if (--live->second == 0) {
      live_handles().erase(live);
      api_.FPDF_DestroyLibrary();
    }
  }
  dlclose(handle_);
}

PdfiumSearch default_pdfium_search() {
  PdfiumSearch search;
  search.bare_name = kPdfiumLibraryName;
  namespace fs = std::filesystem;
#if !defined(NDEBUG) && defined(SEALBOOK_PDFIUM_BUILD_DIR)
  search.candidates.push_back(std::string(SEALBOOK_PDFIUM_BUILD_DIR) + "/" + kPdfiumLibraryName);
#endif
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    std::string folder = exe.parent_path().string();
    search.candidates.push_back(folder + "/" + kPdfiumLibraryName);
#ifndef NDEBUG
    search.candidates.push_back(folder + "/../../../libs/" + kPdfiumLibraryName);
#endif
  }
  // The local data folder; without XDG_DATA_HOME and HOME there is no candidate (never the
  // current directory: that would load whatever library sits where the program was started).
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    search.candidates.push_back(std::string(data_home) + "/sealbook/" + kPdfiumLibraryName);
  } else if (home != nullptr && home[0] == '/') {
    search.candidates.push_back(std::string(home) + "/.local/share/sealbook/" + kPdfiumLibraryName);
  }
  return search;
}

std::variant<PdfiumHandle, std::string> load_pdfium_from(const PdfiumSearch& search) {
  if (!search.bare_name.empty()) {
    if (auto lib = PdfiumBinder::bind(search.bare_name)) return lib;
  }
  for (const auto& candidate : search.candidates) {
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) continue;
    if (auto lib = PdfiumBinder::bind(candidate)) return lib;
  }
  return std::string(kPdfiumLoadFailure);
}

PdfiumSearch pdfium_search() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  return default_pdfium_search();
}

std::variant<PdfiumHandle, std::string> load_pdfium() {
  return load_pdfium_from(pdfium_search());
}

void override_pdfium_search_for_testing(std::optional<PdfiumSearch> search) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override = std::move(search);
}

}  // namespace sealbook::pdf_reader
