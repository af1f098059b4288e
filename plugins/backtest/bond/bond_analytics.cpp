#include "plugins/backtest/bond/bond_analytics.h"

#include <algorithm>

#include "engine/functions/finance/bond_math.h"

namespace vlm::BacktestPlugin {

double positiveMid(double a, double b) {
  if (a > 0 && b > 0) return (a + b) * 0.5;
  if (a > 0) return a;
  if (b > 0) return b;
  return 0;
}

double computeDV01(double dirtyPrice, double yield, double duration, int frequency) {
  return duration / (1 + yield / frequency) * dirtyPrice * 0.0001;
}

int lastCouponDate(const BondReference& reference, int date) {
  bond::Bond schedule;
  schedule.maturity = reference.maturityDate;
  schedule.frequency = std::max(1, std::min(12, reference.frequency));
  return bond::previousCouponDate(schedule, date);
}

double cfetsAccruedInterest(const BondReference& reference, int tradeDate) {
  const int from = std::max(lastCouponDate(reference, tradeDate), reference.valueDate);
  return static_cast<double>(tradeDate - from) * (reference.couponRate / 365.0) * 100.0;
}

}  // namespace vlm::BacktestPlugin
