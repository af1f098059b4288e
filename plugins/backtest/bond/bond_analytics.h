// The bond arithmetic of the bond engine that needs no engine state: mid prices, DV01
// and the CFETS accrued interest.
#pragma once

#include <unordered_map>
#include <vector>

#include "engine/functions/finance/bond_math.h"
#include "plugins/backtest/accounts/bond_position_book.h"

namespace vlm::BacktestPlugin {

// The first value; 0 when there is none.
inline double firstOrZero(const std::vector<double>& values) { return values.empty() ? 0.0 : values.front(); }
// The mean of the two when both are positive, the positive one when only one is, else 0.
double positiveMid(double a, double b);
// duration / (1 + yield / frequency) x dirtyPrice x 0.0001.
inline double computeDV01(double dirtyPrice, double yield, double duration, int frequency) {
  return duration / (1 + yield / frequency) * dirtyPrice * 0.0001;
}
// The latest coupon date on or before `date`: coupon dates run back from the maturity date
// every 12 / frequency months (a maturity on a month end keeps them on month ends). The
// maturity date itself for a date on or after it.
int lastCouponDate(const BondReference& reference, int date);
// The accrued interest per 100 face at `tradeDate`: couponRate / 365 x 100 for each day
// since the latest coupon date on or before it (never before the value date).
double cfetsAccruedInterest(const BondReference& reference, int tradeDate);
// The same with the latest coupon date on or before `tradeDate` known.
double cfetsAccruedSince(const BondReference& reference, int tradeDate, int lastCoupon);
// The start date the analytics take for a bond seen from `settlement`: 1970.01.01 for a
// settlement on or after it; for one before it (where 1970.01.01 would lie after the
// settlement) the latest coupon date on or before the settlement, so that the
// settlement's coupon period is a whole one, as for a bond issued long before.
int analyticsStartDate(const BondReference& reference, int settlement);

// Dirty price, Macaulay duration and convexity of one bond; the DOUBLE null where the
// builtins give null.
struct BondDayEndAnalytics {
  double dirtyPrice = 0, duration = 0, convexity = 0;
  int previousCoupon = 0;  // the latest coupon date on or before settlement (lastCouponDate)
};

// The day-end analytics of each bond with its coupon schedule kept from one day to the
// next: the schedule is built once per coupon period and moved along the days inside
// it. The numbers are those of bondDirtyPrice, bondDuration and bondConvexity called
// with (analyticsStartDate, maturity, 100, coupon, frequency, "ActualActual",
// "FixedRate", settlement, yield, "YTM").
class BondAnalyticsCache {
 public:
  // False, leaving `out` alone, for a bond the builtins refuse or give null for (a null
  // or odd frequency, a null or negative coupon, a null maturity, a settlement not before
  // maturity): those are left to the builtins.
  bool measure(const BondReference& reference, int settlement, double yield, BondDayEndAnalytics& out);

 private:
  struct Entry {
    bond::Bond terms;
    bond::Position schedule;
    bool built = false;
  };
  std::unordered_map<const BondReference*, Entry> entries_;
};
}  // namespace vlm::BacktestPlugin
