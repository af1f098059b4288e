#include "engine/functions/finance/bond_math.h"

#include <algorithm>
#include <cmath>

#include <boost/math/tools/roots.hpp>

#include "engine/types/calendar.h"

namespace vlm::bond {

int days360(int d1, int d2, bool european) {
  long long y1, y2;
  int m1, m2, a, b;
  calendar::civilFromDays(d1, y1, m1, a);
  calendar::civilFromDays(d2, y2, m2, b);
  if (european) {
    a = std::min(a, 30), b = std::min(b, 30);
  } else {
    bool lastFeb1 = m1 == 2 && a == calendar::daysInMonth(y1, 2);
    bool lastFeb2 = m2 == 2 && b == calendar::daysInMonth(y2, 2);
    if (lastFeb1 && lastFeb2) b = 30;
    if (lastFeb1) a = 30;
    if (b == 31 && a >= 30) b = 30;
    if (a == 31) a = 30;
  }
  return static_cast<int>(360 * (y2 - y1) + 30 * (m2 - m1) + (b - a));
}

int addMonths(int day, int months, bool endOfMonth) {
  long long y;
  int m, d;
  calendar::civilFromDays(day, y, m, d);
  calendar::shiftMonths(y, m, months);
  int last = calendar::daysInMonth(y, m);
  return static_cast<int>(calendar::daysFromCivil(y, m, endOfMonth ? last : std::min(d, last)));
}

}  // namespace vlm::bond

namespace vlm::bond_math_detail {

using bond::Bond;
using bond::DayCount;

// The coupon dates of a bond counted back from maturity, with maturity's calendar date
// taken apart once: a date costs a month shift and one day count, however many are asked.
class CouponCalendar {
 public:
  explicit CouponCalendar(const Bond& b) : step_(12 / b.frequency) {
    calendar::civilFromDays(b.maturity, year_, month_, day_);
    endOfMonth_ = day_ == calendar::daysInMonth(year_, month_);
  }
  // The k-th coupon date counted back from maturity (k = 0 is maturity).
  int back(long long k) const {
    long long y = year_;
    int m = month_;
    calendar::shiftMonths(y, m, -k * step_);
    int last = calendar::daysInMonth(y, m);
    return static_cast<int>(calendar::daysFromCivil(y, m, endOfMonth_ ? last : std::min(day_, last)));
  }
  // The number of coupon dates after `day` (every one up to maturity): dates 0 .. k-1.
  long long datesAfter(int maturity, int day) const {
    if (day >= maturity) return 0;
    long long ys;
    int ms, ds;
    calendar::civilFromDays(day, ys, ms, ds);
    long long months = (year_ * 12 + month_) - (ys * 12 + ms);
    long long k = std::max(0LL, months / step_);
    while (k > 0 && back(k) <= day) --k;
    while (back(k) > day) ++k;
    return k;
  }

 private:
  long long year_ = 0;
  int month_ = 1, day_ = 1;
  bool endOfMonth_ = false;
  int step_ = 12;
};

int stepMonths(const Bond& b) { return 12 / b.frequency; }

// The day-count length of [from, to] under the bond's basis.
double dayCountSpan(const Bond& b, int from, int to) {
  switch (b.basis) {
    case DayCount::Thirty360US: return bond::days360(from, to, false);
    case DayCount::Thirty360EU: return bond::days360(from, to, true);
    default: return to - from;
  }
}

// Days in the coupon period [previous, next] under the basis.
double periodLength(const Bond& b, int previous, int next) {
  switch (b.basis) {
    case DayCount::ActualActual: return next - previous;
    case DayCount::Actual365: return 365.0 / b.frequency;
    default: return 360.0 / b.frequency;
  }
}

}  // namespace vlm::bond_math_detail

namespace vlm::bond {

using namespace bond_math_detail;

long long couponCount(const Bond& b, int from) {
  long long ym, yf;
  int mm, dm, mf, df;
  calendar::civilFromDays(b.maturity, ym, mm, dm);
  calendar::civilFromDays(from, yf, mf, df);
  return ((ym * 12 + mm) - (yf * 12 + mf)) / stepMonths(b) + 2;
}

std::vector<int> couponDates(const Bond& b, int from) {
  const CouponCalendar schedule(b);
  long long n = schedule.datesAfter(b.maturity, from);
  std::vector<int> dates;
  dates.reserve(static_cast<size_t>(n));
  for (long long k = n - 1; k >= 0; --k) dates.push_back(schedule.back(k));
  return dates;
}

int previousCouponDate(const Bond& b, int day) {
  if (day >= b.maturity) return b.maturity;
  const CouponCalendar schedule(b);
  return schedule.back(schedule.datesAfter(b.maturity, day));
}

Position positionAt(const Bond& b, int settlement) {
  Position pos;
  const CouponCalendar schedule(b);
  long long n = schedule.datesAfter(b.maturity, settlement);
  pos.nextCoupon = schedule.back(n - 1);
  pos.previousCoupon = schedule.back(n);
  double e = periodLength(b, pos.previousCoupon, pos.nextCoupon);
  int accrualStart = std::max(pos.previousCoupon, b.start);
  double regular = b.zeroCoupon ? 0 : b.face * b.coupon / b.frequency;
  // A bond issued inside the current period pays a short first coupon for the days
  // since issue.
  double current = accrualStart > pos.previousCoupon ? regular * dayCountSpan(b, accrualStart, pos.nextCoupon) / e : regular;
  pos.flows.reserve(static_cast<size_t>(n));
  for (long long j = 0; j < n; ++j) {
    Flow f;
    f.date = j == 0 ? pos.nextCoupon : schedule.back(n - 1 - j);
    f.coupon = j == 0 ? current : regular;
    f.principal = j == n - 1 ? b.face : 0;
    pos.flows.push_back(f);
  }
  settleWithinPeriod(b, settlement, pos);
  return pos;
}

void settleWithinPeriod(const Bond& b, int settlement, Position& pos) {
  double e = periodLength(b, pos.previousCoupon, pos.nextCoupon);
  int accrualStart = std::max(pos.previousCoupon, b.start);
  double dsc = b.basis == DayCount::Thirty360US ? e - dayCountSpan(b, pos.previousCoupon, settlement)
                                                : dayCountSpan(b, settlement, pos.nextCoupon);
  double regular = b.zeroCoupon ? 0 : b.face * b.coupon / b.frequency;
  pos.accrued = regular * dayCountSpan(b, accrualStart, settlement) / e;
  for (size_t j = 0; j < pos.flows.size(); ++j) pos.flows[j].periods = dsc / e + static_cast<double>(j);
}

namespace {

// The flows' discount factors base^-t are computed with one pow at every kAnchorEvery-th
// flow; the factors between are the previous one times 1 / base (the flows are a whole
// period apart). Each multiplication adds at most about one rounding to a factor's
// relative error, so restarting from an exact power every 16 flows keeps every factor
// within about 16 ulp of base^-t while a pow per flow cost most of a bond's valuation.
constexpr size_t kAnchorEvery = 16;

}  // namespace

Valuation value(const Position& pos, double yield, int frequency) {
  const double f = frequency, base = 1 + yield / f, perPeriod = 1 / base;
  double price = 0, weighted = 0, second = 0, discount = 0;
  const std::vector<Flow>& flows = pos.flows;
  for (size_t j = 0; j < flows.size(); ++j) {
    const Flow& flow = flows[j];
    const double t = flow.periods;
    discount = j % kAnchorEvery == 0 ? std::pow(base, -t) : discount * perPeriod;
    const double pv = (flow.coupon + flow.principal) * discount;
    price += pv;
    weighted += pv * t;
    second += pv * t * (t + 1);
  }
  // The time weights' common factors are applied once to the sums.
  Valuation v;
  v.price = price;
  v.weightedTime = weighted / f;
  v.firstDerivative = -weighted / f / base;
  v.secondDerivative = second / (f * f) / (base * base);
  return v;
}

double solveYield(const Position& pos, double dirtyPrice, int frequency) {
  if (!(dirtyPrice > 0) || !std::isfinite(dirtyPrice)) return std::nan("");
  // The price falls as the yield rises: bracket the root, then Boost's Newton
  // iteration, which bisects where a step would leave the bracket.
  double lo = -0.999 * frequency, hi = 1.0;
  auto priceAt = [&](double y) { return value(pos, y, frequency).price; };
  for (int i = 0; i < 60 && priceAt(hi) > dirtyPrice; ++i) hi *= 2;
  if (priceAt(hi) > dirtyPrice || priceAt(lo) < dirtyPrice) return std::nan("");
  double guess = 0.05 > lo && 0.05 < hi ? 0.05 : (lo + hi) / 2;
  std::uintmax_t iterations = 200;
  return boost::math::tools::newton_raphson_iterate(
      [&](double y) {
        Valuation v = value(pos, y, frequency);
        return std::make_pair(v.price - dirtyPrice, v.firstDerivative);
      },
      guess, lo, hi, 50, iterations);
}

}  // namespace vlm::bond
