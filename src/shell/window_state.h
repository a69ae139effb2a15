// The window-state file: each window's size and position when it was last closed, kept in
// "<config folder>/sealbook/.window-state.json". A missing or unreadable file means the
// configured size at a place the system chooses. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sealbook::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
};

std::string window_state_path();

// nullopt for a missing, unreadable or implausible entry (smaller than the minimum, absurdly
// large); the window then takes its configured size.
std::optional<WindowState> load_window_state(const std::string& file, std::string_view label,
                                             int min_width, int min_height);

// Replaces the label's entry, keeping the others; written through a temporary file and a rename.
bool save_window_state(const std::string& file, std::string_view label, const WindowState& state);

}  // namespace sealbook::shell
