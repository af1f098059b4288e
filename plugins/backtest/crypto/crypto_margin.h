// The margin ratio of an account: the margin held over the equity, as a double. An
// account without margin, or without positive equity, has the ratio 0.
#pragma once

#include "plugins/backtest/accounts/decimal128.h"

namespace vlm::BacktestPlugin {

inline double marginRatio(decimal128 margin, decimal128 equity) {
  if (margin == decimal128() || equity <= decimal128()) return 0.0;
  return (margin / equity).toDouble();
}

}  // namespace vlm::BacktestPlugin
