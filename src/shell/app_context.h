// The application context: the configuration, the embedded files, the default window icon and
// the grant, built once on the context thread and then owned by the shell.
#pragma once

#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/grant.h"
#include "config/window_icon.h"

namespace sealbook::shell {

struct AppContext {
  const config::AppConfig* config;
  const assets::AssetTable* assets;
  const config::IconPixels* window_icon;
  const std::vector<config::GrantedCommand>* grant;
};

AppContext build_app_context();

// Runs build_app_context() on a thread with an 8 MiB stack and waits for it. A failure to start
// the thread, or the context failing on it, ends the process with status 101.
AppContext make_app_context_on_thread();

}  // namespace sealbook::shell
