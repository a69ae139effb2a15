#include "shell/fs_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sealbook::shell {

namespace fs = std::filesystem;

namespace {

FsResult failure(std::string text) {
  return FsResult{false, Json(), "", std::move(text)};
}

FsResult forbidden(const std::string& path) {
  return failure(FsScope::forbidden_text(path));
}

}  // namespace

FsResult fs_read_dir(const FsScope& scope, const std::string& path) {
  if (!scope.allows(path)) return forbidden(path);
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return failure("failed to read directory " + path + ": " + ec.message());
  std::vector<Json> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    fs::file_status st = it->symlink_status(type_ec);
    Json e = Json::object();
    e["name"] = it->path().filename().string();
    e["isFile"] = !type_ec && fs::is_regular_file(st);
    e["isDirectory"] = !type_ec && fs::is_directory(st);
    e["isSymlink"] = !type_ec && fs::is_symlink(st);
    entries.push_back(std::move(e));
  }
  if (ec) return failure("failed to read directory " + path + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return FsResult{true, Json(entries), "", ""};
}

FsResult fs_read_file(const FsScope& scope, const std::string& path) {
  if (!scope.allows(path)) return forbidden(path);
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return failure("failed to read file " + path + ": Is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("failed to read file " + path + ": " + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return failure("failed to read file " + path + ": read error");
  return FsResult{true, Json(), data.str(), ""};
}

FsResult fs_write_file(const FsScope& scope, const std::string& path, const std::string& bytes) {
  if (!scope.allows(path)) return forbidden(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failure("failed to write file " + path + ": " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return failure("failed to write file " + path + ": write error");
  return FsResult{true, Json(nullptr), "", ""};
}

}  // namespace sealbook::shell
