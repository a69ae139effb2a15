/*
 * Keeps window sizes and positions in one JSON object keyed by window label. Loading and saving
 * both start from the same tolerant read, so a file that cannot be opened or parsed counts as an
 * empty object: loading then finds no entry, and saving starts a new file.
 */
#include "shell/window_state.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/backend.h"

namespace sealbook::shell {

namespace {

constexpr int kMaxSide = 32768;

// With exceptions off, bad JSON parses to a discarded value, which is not an object.
nlohmann::json read_file_json(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

// A number stored as 800.0 is refused too, since it is not an integer. Negative values pass
// because coordinates use this as well.
std::optional<int> int_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<int64_t>();
  if (v < -kMaxSide || v > kMaxSide) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::string window_state_path() {
  return user_config_folder() + "/sealbook/.window-state.json";
}

std::optional<WindowState> load_window_state(const std::string& file, std::string_view label,
                                             int min_width, int min_height) {
  nlohmann::json all = read_file_json(file);
  auto it = all.find(std::string(label));
  if (it == all.end() || !it->is_object()) return std::nullopt;
  WindowState s;
  auto w = int_member(*it, "width");
  auto h = int_member(*it, "height");
  if (!w || !h || *w < min_width || *h < min_height) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = int_member(*it, "x");
  s.y = int_member(*it, "y");
  // A position needs both coordinates; one alone is dropped, while the size is still used.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  auto m = it->find("maximized");
  s.maximized = m != it->end() && m->is_boolean() && m->get<bool>();
  return s;
}

bool save_window_state(const std::string& file, std::string_view label, const WindowState& state) {
  namespace fs = std::filesystem;
  nlohmann::json all = read_file_json(file);
  nlohmann::json entry = {
      {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  all[std::string(label)] = entry;
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << all.dump(2) << "\n";
    if (!out) return false;
  }
  // The inner block has closed the stream by now, so its buffered bytes are written before the new
  // file takes the name.
  fs::rename(tmp, file, ec);
  return !ec;
}

}  // namespace sealbook::shell
