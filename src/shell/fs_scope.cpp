#include "shell/fs_scope.h"

#include <filesystem>

namespace sealbook::shell {

std::string normal_absolute_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return "";
  std::filesystem::path p(path);
  if (!p.is_absolute()) return "";
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void FsScope::allow_file(std::string_view path) {
  std::string p = normal_absolute_path(path);
  if (p.empty()) return;
  std::lock_guard lock(mutex_);
  files_.insert(std::move(p));
}

void FsScope::allow_folder(std::string_view path) {
  std::string p = normal_absolute_path(path);
  if (p.empty()) return;
  std::lock_guard lock(mutex_);
  folders_.insert(std::move(p));
}

bool FsScope::allows(std::string_view path) const {
  std::string p = normal_absolute_path(path);
  if (p.empty()) return false;
  std::filesystem::path fp(p);
  std::string parent = fp.parent_path().generic_string();
  std::lock_guard lock(mutex_);
  if (files_.count(p) || folders_.count(p)) return true;
  return p != "/" && folders_.count(parent) > 0;
}

std::string FsScope::forbidden_text(std::string_view path) {
  return "forbidden path: " + std::string(path);
}

}  // namespace sealbook::shell
