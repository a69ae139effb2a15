// Saturating integer helpers for paging arithmetic: offsets and page counts never overflow.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace sealbook::numeric {

// (page - 1) * page_size, page 0 counting as page 1, saturated to int64.
inline int64_t page_offset(uint32_t page, uint32_t page_size) {
  uint64_t p = page == 0 ? 0 : page - 1u;
  uint64_t offset = p * static_cast<uint64_t>(page_size);  // < 2^64: two 32-bit factors
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return offset > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(offset);
}

// A finite or infinite double saturated into [lo, hi]; NaN gives lo.
template <typename Int>
Int saturate_to(double v) {
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (std::isnan(v) || v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

}  // namespace sealbook::numeric
