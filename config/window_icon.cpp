#include "config/window_icon.h"

namespace sealbook::config {

namespace {

// The mark: a white ring (the seal) on a red square whose corners are cut round.
IconPixels draw_icon() {
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      uint8_t* p = &px[(y * kIconSize + x) * 4];
      // Distance from the nearest corner centre, for the 3-pixel corner radius.
      int cx = x < 3 ? 3 : (x > 12 ? 12 : x);
      int cy = y < 3 ? 3 : (y > 12 ? 12 : y);
      int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > 9) continue;  // outside the rounded square: transparent
      // Ring around (7.5, 7.5) between radii 3 and 5.
      double rx = x - 7.5, ry = y - 7.5;
      double r2 = rx * rx + ry * ry;
      bool ring = r2 >= 9.0 && r2 <= 25.0;
      p[0] = ring ? 255 : 198;
      p[1] = ring ? 255 : 40;
      p[2] = ring ? 255 : 40;
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

const IconPixels& default_window_icon() {
  static const IconPixels icon = draw_icon();
  return icon;
}

}  // namespace sealbook::config
