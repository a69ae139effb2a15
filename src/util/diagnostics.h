// Diagnostic lines on standard error, the program's only log. Any thread; a line is written
// in one piece, so lines from several threads never interleave.
#pragma once

#include <string_view>

namespace sealbook::diagnostics {

// Writes `line` and a line feed, then flushes.
void write_line(std::string_view line);

}  // namespace sealbook::diagnostics
