// What the page can name: asset paths, shell command names with the calling window's label,
// and file paths checked against the chosen-file scope. Input: four lines (url path, command
// name, window label, file path); the first byte's low bit picks the calling context.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"
#include "config/grant.h"
#include "fuzz_support.h"
#include "shell/asset_server.h"
#include "shell/fs_scope.h"

using namespace sealbook;

namespace {

std::vector<std::string_view> lines_of(std::string_view text, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  out.push_back(text);
  out.resize(n);
  return out;
}

constexpr std::string_view kChosenFolder = "/home/user/reports";
constexpr std::string_view kChosenFile = "/home/user/export.csv";

// The scope's promise, written out plainly: the chosen file, the chosen folder or one of its
// direct entries, where the path leads once resolved.
bool inside_scope(std::string_view path) {
  static const std::string file = shell::resolved_path(kChosenFile);
  static const std::string folder = shell::resolved_path(kChosenFolder);
  std::string real = shell::resolved_path(path);
  if (real.empty()) return false;
  if (real == file || real == folder) return true;
  std::string prefix = folder + "/";
  return real.rfind(prefix, 0) == 0 && real.find('/', prefix.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto context = (data[0] & 1) ? config::CallContext::Remote : config::CallContext::Local;
  auto parts = lines_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);

  const auto& table = assets::embedded_assets();
  shell::AssetResponse asset = shell::resolve_asset(table, parts[0]);
  if (asset.found && !assets::asset_get(table, asset.key)) {
    fuzz::property_failed("an answered asset key is not in the table");
  }
  (void)shell::percent_decode(parts[0]);

  if (config::is_service_command(parts[1])) {
    auto refusal = config::check_grant(parts[1], parts[2], context);
    if (refusal && *refusal != config::not_allowed_text(parts[1])) {
      fuzz::property_failed("refusal text");
    }
  }
  (void)config::glob_match(parts[2], parts[1]);

  static shell::FsScope* scope = [] {
    auto* s = new shell::FsScope();
    s->allow_folder(kChosenFolder);
    s->allow_file(kChosenFile);
    return s;
  }();
  if (scope->allows(parts[3]) != inside_scope(parts[3])) fuzz::property_failed("file scope");
  return 0;
}
