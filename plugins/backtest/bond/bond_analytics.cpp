/*
 * Computes mid prices, accrued interest and day-end measures of bonds from their reference data
 * and dates. Apart from BondAnalyticsCache the functions keep no state. The cache holds a coupon
 * schedule per bond; `measure` moves it to the settlement inside a coupon period, or rebuilds it
 * when the terms, start or period change, then values it at the yield.
 */
#include "plugins/backtest/bond/bond_analytics.h"

#include <algorithm>
#include <cmath>

#include "engine/functions/finance/bond_math.h"
#include "engine/types/data_type.h"

namespace vlm::BacktestPlugin {

// A NaN fails both comparisons and counts as absent: 99 and 101 give 100, NaN and 101 give 101.
double positiveMid(double a, double b) {
  if (a > 0 && b > 0) return (a + b) * 0.5;
  if (a > 0) return a;
  if (b > 0) return b;
  return 0;
}

int lastCouponDate(const BondReference& reference, int date) {
  bond::Bond schedule;
  schedule.maturity = reference.maturityDate;
  // Clamped to 1 to 12, so that the step of 12 / frequency months is never zero or undefined: 0
  // becomes 1 and 24 becomes 12.
  schedule.frequency = std::max(1, std::min(12, reference.frequency));
  return bond::previousCouponDate(schedule, date);
}

double cfetsAccruedInterest(const BondReference& reference, int tradeDate) {
  return cfetsAccruedSince(reference, tradeDate, lastCouponDate(reference, tradeDate));
}

double cfetsAccruedSince(const BondReference& reference, int tradeDate, int lastCoupon) {
  const int from = std::max(lastCoupon, reference.valueDate);
  // With a coupon rate of 0.0365 and 10 days since `from`: 10 x 0.0001 x 100 = 0.1 per 100 face.
  return static_cast<double>(tradeDate - from) * (reference.couponRate / 365.0) * 100.0;
}

int analyticsStartDate(const BondReference& reference, int settlement) {
  return settlement >= 0 ? 0 : lastCouponDate(reference, settlement);
}

namespace {

bool builtinFrequency(int frequency) { return frequency == 1 || frequency == 2 || frequency == 4 || frequency == 12; }

// A NaN result reaches the engine as the DOUBLE null, as the builtins return it.
double asResult(double value) { return std::isnan(value) ? DOUBLE_NULL : value; }

}  // namespace

bool BondAnalyticsCache::measure(const BondReference& reference, int settlement, double yield,
                                 BondDayEndAnalytics& out) {
  const double coupon = reference.couponRate;
  if (!builtinFrequency(reference.frequency) || std::isnan(coupon) || coupon == DOUBLE_NULL || coupon < 0 ||
      reference.maturityDate == INT_NULL || settlement >= reference.maturityDate)
    return false;
  // Keyed by address, so the terms are compared below to notice a reference whose contents changed
  // in place.
  Entry& entry = entries_[&reference];
  bond::Bond& terms = entry.terms;
  if (!entry.built || terms.maturity != reference.maturityDate || terms.coupon != coupon ||
      terms.frequency != reference.frequency) {
    terms = bond::Bond();
    terms.maturity = reference.maturityDate;
    terms.face = 100;
    terms.coupon = coupon;
    terms.frequency = reference.frequency;
    entry.built = false;
  }
  // (A settlement before 1970.01.01 takes another start than one after it, in one coupon
  // period too.)
  const int start = analyticsStartDate(reference, settlement);
  // A period runs from previousCoupon up to but not including nextCoupon, so a settlement on the
  // next coupon date rebuilds. `built` is tested first because the schedule means nothing without
  // it.
  if (!entry.built || start != terms.start || settlement < entry.schedule.previousCoupon ||
      settlement >= entry.schedule.nextCoupon) {
    terms.start = start;
    if (bond::couponCount(terms, terms.start) > bond::kMaxCoupons) {
      entry.built = false;
      return false;
    }
    entry.schedule = bond::positionAt(terms, settlement);
    entry.built = true;
  } else {
    bond::settleWithinPeriod(terms, settlement, entry.schedule);
  }
  // The schedule's coupon dates run back from maturity as lastCouponDate's do.
  out.previousCoupon = entry.schedule.previousCoupon;
  // Without a yield the call still succeeds, as previousCoupon is already set.
  if (yield == DOUBLE_NULL || std::isnan(yield)) {
    out.dirtyPrice = out.duration = out.convexity = DOUBLE_NULL;
    return true;
  }
  const bond::Valuation v = bond::value(entry.schedule, yield, terms.frequency);
  out.dirtyPrice = asResult(v.price);
  out.duration = asResult(v.weightedTime / v.price);
  out.convexity = asResult(v.secondDerivative / v.price);
  return true;
}

}  // namespace vlm::BacktestPlugin
