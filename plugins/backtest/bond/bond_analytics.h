// The bond arithmetic of the bond engine that needs no engine state: mid prices, DV01
// and the CFETS accrued interest.
#pragma once

#include <vector>

#include "plugins/backtest/accounts/bond_position_book.h"

namespace vlm::BacktestPlugin {

// The first value; 0 when there is none.
inline double firstOrZero(const std::vector<double>& values) { return values.empty() ? 0.0 : values.front(); }
// The mean of the two when both are positive, the positive one when only one is, else 0.
double positiveMid(double a, double b);
// duration / (1 + yield / frequency) x dirtyPrice x 0.0001.
double computeDV01(double dirtyPrice, double yield, double duration, int frequency);
// The latest coupon date on or before `date`: coupon dates run back from the maturity date
// every 12 / frequency months (a maturity on a month end keeps them on month ends). The
// maturity date itself for a date on or after it.
int lastCouponDate(const BondReference& reference, int date);
// The accrued interest per 100 face at `tradeDate`: couponRate / 365 x 100 for each day
// since the latest coupon date on or before it (never before the value date).
double cfetsAccruedInterest(const BondReference& reference, int tradeDate);
}  // namespace vlm::BacktestPlugin
