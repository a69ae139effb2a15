// The permission grant: which shell service commands ("plugin:<service>|<command>") each window
// may call, from which context. Fixed when the program is built; any thread may check it.
// The program's own commands (names without "plugin:") are never subject to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::config {

// Where the calling page came from: the application's own origin, or anywhere else.
enum class CallContext { Local, Remote };

struct GrantEntry {
  std::string window_pattern;  // a glob matched against the calling window's label
  CallContext context;
};

struct GrantedCommand {
  std::string name;  // the full name, "plugin:dialog|open"
  std::vector<GrantEntry> entries;
};

// The resolved grant's allowed commands, in table order.
const std::vector<GrantedCommand>& allowed_commands();

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_service_command(std::string_view name);

// The refusal text: "Command <full name> not allowed by ACL".
std::string not_allowed_text(std::string_view full_name);

// nullopt when the call may go on; otherwise the refusal text. REQUIRES: is_service_command(name).
std::optional<std::string> check_grant(std::string_view name, std::string_view window_label,
                                       CallContext context);

// Glob with "*" and "?" over the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace sealbook::config
