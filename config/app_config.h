// The built-in application configuration: identity, the one window, the updater's settings and
// the package information. Constants of the program, read at start; no file is read at run time.
// Any thread may read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sealbook::config {

struct WindowConfig {
  std::string label;
  std::string url;  // "index.html": the window opens the root of the app origin
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool zoom_hotkeys_enabled;
  bool incognito;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // URL templates with {{target}} {{arch}} {{current_version}}
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string windows_install_mode;    // "passive"
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> installer_icons;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  PackageInfo package;
  std::string server_base_url;  // HTTPS; the build's SEALBOOK_SERVER_BASE_URL
};

const AppConfig& app_config();

// The updater's endpoint with its placeholders filled in.
std::string fill_update_endpoint(std::string_view url_template, std::string_view target,
                                 std::string_view arch, std::string_view current_version);

// The origin every page of the window belongs to, and its URL prefix.
inline constexpr std::string_view kAppOrigin = "sealbook://localhost";
inline constexpr std::string_view kAppScheme = "sealbook";

}  // namespace sealbook::config
