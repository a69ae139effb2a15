/*
 * Compresses in one call into a buffer of zlib's worst-case size, so the output cannot outgrow it.
 */
#include "shell/answer_deflate.h"

#include <zlib.h>

#include <limits>

namespace sealbook::shell {

std::optional<std::string> deflate_fast(std::string_view data) {
  if (data.size() > std::numeric_limits<uLong>::max()) return std::nullopt;
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                     Z_BEST_SPEED);
  if (rc != Z_OK) return std::nullopt;
  // compress2 has replaced the capacity in size with the bytes written; the unused tail goes.
  out.resize(size);
  return out;
}

}  // namespace sealbook::shell
