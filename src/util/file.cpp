#include "util/file.h"

#include <sys/stat.h>

namespace sealbook::file {

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::optional<std::string> special_file_error(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::nullopt;
  return "Not a regular file: " + path;
}

}  // namespace sealbook::file
