/*
 * Decides whether a window may call a shell service command. The grant is a table built once, on
 * first use; check_grant() finds the name by exact match, then needs an entry with the caller's
 * context and a pattern that matches the window label. Whatever finds no such entry is refused, so
 * an unlisted command is denied by default.
 */
#include "config/grant.h"

namespace sealbook::config {

namespace {

// Only the services the page calls exist, so only they are granted; every other service
// command is refused here before any service sees it.
std::vector<GrantedCommand> make_grant() {
  const char* const names[] = {
      "plugin:app|version",     "plugin:dialog|open",     "plugin:dialog|save",
      "plugin:dialog|ask",      "plugin:fs|read_dir",     "plugin:fs|read_file",
      "plugin:fs|write_file",   "plugin:updater|check",   "plugin:updater|download",
      "plugin:updater|install", "plugin:process|restart",
  };
  std::vector<GrantedCommand> out;
  for (const char* n : names)
    out.push_back(GrantedCommand{n, {GrantEntry{"main", CallContext::Local}}});
  return out;
}

}  // namespace

const std::vector<GrantedCommand>& allowed_commands() {
  static const std::vector<GrantedCommand> grant = make_grant();
  return grant;
}

bool is_service_command(std::string_view name) {
  // substr() clamps, so a name shorter than the prefix just compares unequal.
  return name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
}

std::string not_allowed_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

// Remembers only the latest star and, on a mismatch, lets it swallow one more character. For
// "ma*n" and "main", the star first takes nothing, "n" fails against "i", the star takes "i", and
// "n" then matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_grant(std::string_view name, std::string_view window_label,
                                       CallContext context) {
  for (const auto& cmd : allowed_commands()) {
    if (cmd.name != name) continue;
    for (const auto& e : cmd.entries) {
      if (e.context == context && glob_match(e.window_pattern, window_label)) return std::nullopt;
    }
  }
  return not_allowed_text(name);
}

}  // namespace sealbook::config
