// Diagnostic lines on standard error, the program's only log. Any thread; a line is written
// in one piece, so lines from several threads never interleave.
#pragma once

#include <string_view>

namespace sealbook::diagnostics {

// Writes `line` and a line feed, then flushes.
void write_line(std::string_view line);

// From now on every line goes to `sink` instead (an engine process hands its lines to the
// program that runs it); null writes to standard error again. Set before other threads write.
using LineSink = void (*)(std::string_view line);
void set_line_sink(LineSink sink);

}  // namespace sealbook::diagnostics
