// The default window icon: 16 by 16 pixels, 8-bit RGBA, rows from the top (1,024 bytes).
#pragma once

#include <array>
#include <cstdint>

namespace sealbook::config {

inline constexpr int kIconSize = 16;
using IconPixels = std::array<uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_window_icon();

}  // namespace sealbook::config
