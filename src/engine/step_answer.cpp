/*
 * Turns page sizes in points into pixel counts that fit an int32, then shrinks oversized pages to
 * a pixel budget and the bitmap side limit.
 */
#include "engine/step_answer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sealbook::pdf_reader {

int32_t scaled_pixels(float points, float factor) {
  volatile float product = points * factor;  // single precision, as the sizes are defined
  float p = product;
  if (std::isnan(p)) return 0;
  // The largest float below 2^31; converting anything above it to int32 would be undefined.
  if (p > 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (p < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(p);
}

std::pair<int32_t, int32_t> capped_page_pixels(float width, float height, float factor,
                                               int64_t max_pixels) {
  int32_t w = scaled_pixels(width, factor);
  int32_t h = scaled_pixels(height, factor);
  if (w <= 0 || h <= 0 || int64_t{w} * h <= max_pixels) return {w, h};
  // The page's own proportions, from its points: the pixel counts may have saturated.
  const double aspect = double(width) / double(height);
  // Zero sizes are refused by render_page.
  if (!std::isfinite(aspect) || aspect <= 0) return {0, 0};
  double fw = std::sqrt(double(max_pixels) * aspect), fh = std::sqrt(double(max_pixels) / aspect);
  const double side = kMaxBitmapSide;
  if (fw > side) fw = side, fh = side / aspect;
  if (fh > side) fh = side, fw = side * aspect;
  // Rounding down keeps within the budget: 12000 x 8000 at 20 million becomes 5477 x 3651. The
  // minimum of 1 keeps very thin pages drawable.
  const auto fit = [](double v) { return static_cast<int32_t>(std::max(1.0, std::floor(v))); };
  return {fit(fw), fit(fh)};
}

}  // namespace sealbook::pdf_reader
