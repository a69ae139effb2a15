#include "shell/fs_scope.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace sealbook::shell {

namespace {

// The system gives up after as many links in one lookup (ELOOP).
constexpr int kMaxLinks = 40;

std::string resolve(const std::string& path, int links_left) {
  if (links_left < 0) return "";
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return real.get();
  if (errno != ENOENT) return "";

  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = trimmed.substr(slash + 1);
  // The name is taken as it stands, so it must not be one the system would apply.
  if (name.empty() || name == "." || name == "..") return "";

  struct stat info {};
  if (::lstat(trimmed.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // A link to nothing: an open that creates would create what it points at.
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(trimmed.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return "";
    target.resize(static_cast<size_t>(n));
    return resolve(target.front() == '/' ? target : parent + "/" + target, links_left - 1);
  }
  const std::string folder = resolve(parent, links_left);
  if (folder.empty()) return "";
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& resolved) {
  const size_t slash = resolved.rfind('/');
  return slash == 0 ? "/" : resolved.substr(0, slash);
}

}  // namespace

std::string resolved_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return "";
  return resolve(std::string(path), kMaxLinks);
}

namespace {

// Where the name itself lies: its folder resolved, the last component as it stands. "" when
// the name is no link (its resolved path says it all) or cannot be placed.
std::string link_location(std::string_view path) {
  std::string trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  struct stat info {};
  if (::lstat(trimmed.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "";
  const size_t slash = trimmed.rfind('/');
  const std::string folder = resolved_path(slash == 0 ? "/" : trimmed.substr(0, slash));
  if (folder.empty()) return "";
  return (folder == "/" ? "" : folder) + trimmed.substr(slash);
}

}  // namespace

void FsScope::allow_file(std::string_view path) {
  std::string p = resolved_path(path);
  if (p.empty()) return;
  std::string location = link_location(path);
  std::lock_guard lock(mutex_);
  files_.insert(std::move(p));
  if (!location.empty()) files_.insert(std::move(location));
}

void FsScope::allow_folder(std::string_view path) {
  std::string p = resolved_path(path);
  if (p.empty()) return;
  std::lock_guard lock(mutex_);
  folders_.insert(std::move(p));
}

bool FsScope::allows(std::string_view path) const {
  return allows_resolved(resolved_path(path));
}

bool FsScope::allows_resolved(std::string_view resolved) const {
  if (resolved.empty() || resolved.front() != '/') return false;
  const std::string p(resolved);
  const std::string parent = parent_of(p);
  std::lock_guard lock(mutex_);
  if (files_.count(p) || folders_.count(p)) return true;
  return p != "/" && folders_.count(parent) > 0;
}

std::string FsScope::forbidden_text(std::string_view path) {
  return "forbidden path: " + std::string(path);
}

}  // namespace sealbook::shell
