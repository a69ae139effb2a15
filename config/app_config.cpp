/*
 * Builds the configuration once, on the first app_config() call, and returns the same constant
 * object from then on. The updater's endpoint is kept as a template with its placeholders intact;
 * fill_update_endpoint() substitutes into its own copy of the text it is given.
 */
#include "config/app_config.h"

#include "config/build_settings.h"

namespace sealbook::config {

namespace {

AppConfig make_config() {
  AppConfig c;
  c.product_name = "Sealbook";
  c.version = SEALBOOK_VERSION;
  c.identifier = "com.corvane.sealbook";
  c.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Sealbook";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.resizable = true;
  main.zoom_hotkeys_enabled = false;
  main.incognito = false;
  c.windows.push_back(main);
  c.server_base_url = build_settings::kServerBaseUrl;
  // Built from server_base_url, so it must come after that assignment.
  c.updater.endpoints = {c.server_base_url + "/api/update/{{target}}/{{arch}}/{{current_version}}"};
  c.updater.pubkey = build_settings::kUpdaterPubkey;
  c.updater.windows_install_mode = "passive";
  c.package = PackageInfo{c.product_name, c.version, "sealbook"};
  return c;
}

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again. An empty from would match forever; the callers pass fixed, non-empty
// placeholders.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

std::string fill_update_endpoint(std::string_view url_template, std::string_view target,
                                 std::string_view arch, std::string_view current_version) {
  std::string url(url_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

}  // namespace sealbook::config
