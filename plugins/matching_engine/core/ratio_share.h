// The part of a quantity that a matching ratio ("orderBookMatchingRatio", "matchingRatio")
// lets one order take.
#pragma once

#include <cmath>
#include <limits>

namespace vlm::MatchingEnginePlugin {

// `qty` times `ratio`, truncated toward zero: 0 when that is not positive, the largest
// quantity when it lies beyond the 64-bit range (a level near the largest quantity, or a
// ratio above 1).
inline long long ratioShare(long long qty, double ratio) {
  double v = std::trunc(static_cast<double>(qty) * ratio);
  if (!(v > 0)) return 0;
  // 2^63 is the first double past the largest quantity.
  if (v >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  return static_cast<long long>(v);
}

}  // namespace vlm::MatchingEnginePlugin
