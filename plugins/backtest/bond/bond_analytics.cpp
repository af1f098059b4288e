#include "plugins/backtest/bond/bond_analytics.h"

#include <algorithm>

#include "engine/functions/finance/bond_math.h"
#include "engine/types/calendar.h"

namespace vlm::BacktestPlugin {

namespace bond_analytics {

bool isMonthEnd(int day) {
  long long y;
  int m, d;
  calendar::civilFromDays(day, y, m, d);
  return d == calendar::daysInMonth(y, m);
}

long long monthIndex(int day) {
  long long y;
  int m, d;
  calendar::civilFromDays(day, y, m, d);
  return y * 12 + m;
}

}  // namespace bond_analytics

using namespace bond_analytics;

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
  const int maturity = reference.maturityDate;
  if (date >= maturity) return maturity;
  const long long step = 12 / std::max(1, std::min(12, reference.frequency));
  const bool endOfMonth = isMonthEnd(maturity);
  auto couponBack = [&](long long k) { return bond::addMonths(maturity, static_cast<int>(-k * step), endOfMonth); };
  // A first guess from the months between, then the exact period.
  long long k = (monthIndex(maturity) - monthIndex(date)) / step;
  while (couponBack(k) > date) ++k;
  while (k > 0 && couponBack(k - 1) <= date) --k;
  return couponBack(k);
}

double cfetsAccruedInterest(const BondReference& reference, int tradeDate) {
  const int from = std::max(lastCouponDate(reference, tradeDate), reference.valueDate);
  return static_cast<double>(tradeDate - from) * (reference.couponRate / 365.0) * 100.0;
}

}  // namespace vlm::BacktestPlugin
