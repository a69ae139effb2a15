/*
 * Picks a chooser's title from the page's options and its start folder from the last choice.
 * Options of a wrong shape count as absent, so they lead to the default texts instead of an
 * exception. The remembered folder is checked again each time it is asked for, while home is given
 * without a check.
 */
#include "shell/chooser_rules.h"

#include <filesystem>
#include <system_error>

namespace sealbook::shell {

namespace {

bool is_folder(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(path, ignored);
}

std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string first_filter_name(const Json& options) {
  if (!options.is_object()) return "";
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array() || filters->empty()) return "";
  return text_of(filters->front(), "name");
}

}  // namespace

std::string chooser_title(const Json& options, ChooserKind kind) {
  std::string given = text_of(options, "title");
  if (!given.empty()) return given;
  if (kind == ChooserKind::Folder) return "Choose folder";
  if (kind == ChooserKind::Save) return "Save file";
  std::string name = first_filter_name(options);
  if (name.empty()) return "Open file";
  constexpr std::string_view kFiles = " Files";
  // Strictly longer, so a name of just " Files" stays as it is; "PDF Files" (9 over 6) becomes
  // "PDF files".
  if (name.size() > kFiles.size() &&
      name.compare(name.size() - kFiles.size(), kFiles.size(), kFiles) == 0) {
    name.replace(name.size() - kFiles.size(), kFiles.size(), " files");
  }
  return "Open " + name;
}

std::string ChooserMemory::start_folder() const {
  if (last_ && is_folder(*last_)) return *last_;
  return home_;
}

void ChooserMemory::remember(const std::string& chosen_path, ChooserKind kind) {
  // An empty path leaves the earlier choice in force.
  if (chosen_path.empty()) return;
  std::filesystem::path chosen(chosen_path);
  // Saving "/a/b/c.pdf" keeps "/a/b".
  last_ = kind == ChooserKind::Folder ? chosen.string() : chosen.parent_path().string();
}

}  // namespace sealbook::shell
