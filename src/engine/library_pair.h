// The engine and its MuPDF library, libsealbook_mupdf.so, are one pair: built together and
// updated together. The engine binds the library lazily, so beside a library of another build
// (an update cut short between the renames of the two) it would start, pass the wire check and
// only fail or misread at its first MuPDF call. So it checks the pair at start, and while the
// pair is mismatched it serves nothing: a request is answered with kOtherLibraryFrame, which
// the program turns into its restart text, and `--version` ends with kOtherLibraryStatus,
// so that the program takes the engine for one of another build. The engine process only.
#pragma once

#include <string>
#include <string_view>

namespace sealbook::pdf_reader {

// The frame (empty) that answers a request while the pair is mismatched (engine_wire.h).
inline constexpr char kOtherLibraryFrame = 'B';
// The exit status of `sealbook-engine --version` while the pair is mismatched.
inline constexpr int kOtherLibraryStatus = 3;

// The build id this engine was built with; its library must say the same.
std::string_view engine_build_id();

// "" when the libsealbook_mupdf.so this process loaded is of the engine's build; otherwise a
// line that names the library and both builds (a library too old to say its build is
// mismatched too).
std::string library_pair_mismatch();

// Serves the program on `socket` while the pair is mismatched: answers its first request with
// kOtherLibraryFrame and runs until the socket closes. Returns the exit status.
int refuse_engine_requests(int socket);

}  // namespace sealbook::pdf_reader
