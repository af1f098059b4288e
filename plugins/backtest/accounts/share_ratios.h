// Whole shares that a ratio per held share gives: bonus, conversion and allotted shares.
#pragma once

#include <cmath>

#include "engine/types/data_type.h"

namespace vlm::BacktestPlugin {

// `held` x `ratio`, truncated toward zero to whole shares. The ratio is taken at 8
// decimal places, as the dividend tables mean it: 0.7 + 0.1 (0.7999999999999999 in
// binary) gives the shares of 0.8, and 150 x 0.33 = 49.5 gives 49.
inline long long sharesForRatio(long long held, double ratio) {
  double scaled = std::round(ratio * 1e8);
  if (!(std::fabs(scaled) < 1e18)) return static_cast<long long>(held * ratio);
  return static_cast<long long>(static_cast<int128>(held) * static_cast<int128>(scaled) / 100000000);
}

}  // namespace vlm::BacktestPlugin
