// What the page can name: asset paths, shell command names with the calling window's label,
// and file paths checked against the chosen-file scope. Input: four lines (url path, command
// name, window label, file path); the first byte's low bit picks the calling context.
// The scope is checked against a model that asks the system where a path leads, on a scratch
// tree of files, folders and links in and out of the chosen folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

// A scratch tree, made once, that the scope is granted parts of:
//   tree/chosen/              the chosen folder: a.pdf, a FIFO, sub/deep.pdf, sub/up -> ../..,
//                             out -> ../outside, out_file -> ../outside/secret.pdf,
//                             dangling -> ../outside/new.pdf, dangling_in -> new.pdf, loop -> loop
//   tree/chosen-other/        a folder whose name starts like the chosen one
//   tree/outside/             secret.pdf, target.csv, in -> ../chosen, in_file -> ../chosen/a.pdf,
//                             abs_in -> <tree>/chosen (absolute)
//   tree/export.csv           a chosen file
//   tree/chosen_link.csv      a chosen file that is a link -> outside/target.csv
//   tree-link -> tree         beside the tree
// The fourth line's first byte picks where a path starts (the tree, the link to it, a relative
// start, or the line itself as the path); each later byte picks the next component.
constexpr std::string_view kPieces[] = {
    "chosen", "outside", "chosen-other", "a.pdf", "sub", "deep.pdf", "out", "out_file",
    "in", "in_file", "abs_in", "dangling", "dangling_in", "loop", "pipe", "up",
    "..", ".", "", "export.csv", "chosen_link.csv", "target.csv", "secret.pdf", "new.pdf",
};
constexpr size_t kMostPieces = 64;  // keeps a built path well inside PATH_MAX

// The system's own name for what `fd` has open.
std::string name_of_descriptor(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return "";
  return std::string(target, static_cast<size_t>(n));
}

std::string tree_root() {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    const fs::path r = fuzz::work_folder() / "tree";
    fs::create_directories(r / "chosen" / "sub");
    fs::create_directories(r / "chosen-other");
    fs::create_directories(r / "outside");
    fuzz::write_file(r / "chosen" / "a.pdf", "a");
    fuzz::write_file(r / "chosen" / "sub" / "deep.pdf", "d");
    fuzz::write_file(r / "chosen-other" / "a.pdf", "o");
    fuzz::write_file(r / "outside" / "secret.pdf", "s");
    fuzz::write_file(r / "outside" / "target.csv", "t");
    fuzz::write_file(r / "export.csv", "e");
    if (::mkfifo((r / "chosen" / "pipe").c_str(), 0600) != 0) std::abort();
    const std::string real = name_of_descriptor(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (real.empty()) std::abort();
    fs::create_directory_symlink("../..", r / "chosen" / "sub" / "up");
    fs::create_directory_symlink("../outside", r / "chosen" / "out");
    fs::create_symlink("../outside/secret.pdf", r / "chosen" / "out_file");
    fs::create_symlink("../outside/new.pdf", r / "chosen" / "dangling");
    fs::create_symlink("new.pdf", r / "chosen" / "dangling_in");
    fs::create_symlink("loop", r / "chosen" / "loop");
    fs::create_directory_symlink("../chosen", r / "outside" / "in");
    fs::create_symlink("../chosen/a.pdf", r / "outside" / "in_file");
    fs::create_directory_symlink(real + "/chosen", r / "outside" / "abs_in");
    fs::create_symlink("outside/target.csv", r / "chosen_link.csv");
    fs::create_directory_symlink("tree", fuzz::work_folder() / "tree-link");
    return real;
  }();
  return root;
}

std::string path_from(std::string_view line) {
  if (line.empty()) return "";
  std::string path;
  switch (static_cast<uint8_t>(line[0]) % 4) {
    case 0: path = tree_root(); break;
    case 1: path = (fuzz::work_folder() / "tree-link").string(); break;
    case 2: path = "tree"; break;
    default: return std::string(line);
  }
  for (size_t i = 1; i < line.size() && i <= kMostPieces; ++i)
    path += "/" + std::string(kPieces[static_cast<uint8_t>(line[i]) % std::size(kPieces)]);
  return path;
}

// The model: where the system takes `path`, asked of the system. What an open reaches, by the
// name the system gives the descriptor; for a name that does not exist, where a create would
// put it (a link to nothing leads to its target; otherwise the parent folder the system opens,
// plus the name). "" where the system takes it nowhere.
std::string system_location(const std::string& path, int links_left) {
  if (links_left < 0 || path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return "";
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) return name_of_descriptor(fd);
  if (errno != ENOENT) return "";
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(trimmed.c_str(), target, sizeof target);
  if (n > 0 && static_cast<size_t>(n) < sizeof target) {
    const std::string to(target, static_cast<size_t>(n));
    return system_location(to[0] == '/' ? to : parent + "/" + to, links_left - 1);
  }
  const std::string folder = name_of_descriptor(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.empty() || folder[0] != '/') return "";
  return (folder == "/" ? "" : folder) + "/" + name;
}

// Where a write of `path` lands: the name as it stands, in the folder the system opens.
std::string write_location(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return "";
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  const std::string folder = name_of_descriptor(
      ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.empty() || folder[0] != '/') return "";
  return (folder == "/" ? "" : folder) + "/" + name;
}

// The grant, written out plainly: a chosen file (a chosen link by where it leads and where it
// lies), the chosen folder, or a direct entry of it.
bool granted(const std::string& location) {
  if (location.empty()) return false;
  const std::string root = tree_root();
  const std::string folder = root + "/chosen";
  for (const std::string& file : {root + "/export.csv", root + "/chosen_link.csv", root + "/outside/target.csv"})
    if (location == file) return true;
  if (location == folder) return true;
  const size_t slash = location.rfind('/');
  return location.substr(0, slash) == folder && slash + 1 < location.size();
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
    s->allow_folder(tree_root() + "/chosen");
    s->allow_file(tree_root() + "/export.csv");
    s->allow_file(tree_root() + "/chosen_link.csv");
    return s;
  }();
  const std::string path = path_from(parts[3]);
  const bool allowed = scope->allows(path);
  // A longer name the system refuses whole, so where it leads is no question.
  if (path.size() >= PATH_MAX) return 0;
  if (allowed != granted(system_location(path, 40))) fuzz::property_failed("file scope");
  const std::string lands = write_location(path);
  if (scope->allows_resolved(lands) != granted(lands)) fuzz::property_failed("file scope of a write");
  return 0;
}
