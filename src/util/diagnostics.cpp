#include "util/diagnostics.h"

#include <cstdio>
#include <string>

namespace sealbook::diagnostics {

void write_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sealbook::diagnostics
