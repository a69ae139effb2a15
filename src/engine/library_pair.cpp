// library_pair.cpp: the engine's start-up check of the MuPDF library it loaded (library_pair.h).
#include "engine/library_pair.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/engine_wire.h"

namespace sealbook::pdf_reader {

namespace {

constexpr const char* kMupdfLibrary = "libsealbook_mupdf.so";
constexpr const char* kBuildIdSymbol = "sealbook_mupdf_build_id";
// An id is a version and a digest; anything longer is no id of ours.
constexpr size_t kMaxBuildId = 128;

}  // namespace

std::string_view engine_build_id() {
  return SEALBOOK_MUPDF_BUILD_ID;
}

std::string library_pair_mismatch() {
  // The library the engine links is loaded already: this only finds it.
  void* library = ::dlopen(kMupdfLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr)
    return std::string("sealbook-engine: ") + kMupdfLibrary + " is not loaded";
  std::string where = kMupdfLibrary;
  link_map* map = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      *map->l_name != '\0') {
    where = map->l_name;
  }
  using BuildId = const char* (*)();
  auto* build_id = reinterpret_cast<BuildId>(::dlsym(library, kBuildIdSymbol));
  const char* raw = build_id != nullptr ? build_id() : nullptr;
  const std::string theirs =
      raw != nullptr ? std::string(raw, ::strnlen(raw, kMaxBuildId + 1)) : "";
  ::dlclose(library);  // the reference the look-up took; the engine's own stays
  if (raw != nullptr && theirs == engine_build_id()) return "";
  return "sealbook-engine: " + where + " is of another build (" +
         (raw != nullptr ? "build " + theirs : std::string("a build without an id")) +
         "; this engine is build " + std::string(engine_build_id()) + ")";
}

int refuse_engine_requests(int socket) {
  // What the program sends is dropped unread, with any file passed along. The process waits
  // for the program to read the refusal and end it (or to go away): ending first could fail
  // the program's sending of the rest of its request, which it would take for a crash.
  bool refused = false;
  char dropped[4096];
  for (;;) {
    const ssize_t n = ::recv(socket, dropped, sizeof dropped, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kOtherLibraryStatus;
    if (!refused) refused = wire::send_frame(socket, kOtherLibraryFrame, "");
  }
}

}  // namespace sealbook::pdf_reader
