// Fixed-rate bond arithmetic behind the bond builtins: day counts, the coupon
// schedule of a bond, and prices, yields and risk measures of its remaining cash flows.
//
// Coupon dates run backwards from maturity every 12 / frequency months (a maturity on
// the last day of a month keeps every coupon date on a month end). Yields compound
// `frequency` times a year; the time to each cash flow is counted in coupon periods,
// the first (broken) one as the day-count fraction DSC / E from settlement to the next
// coupon date, as the common spreadsheet functions count it.
#pragma once

#include <string>
#include <vector>

namespace vlm::bond {

// 0: 30/360 US (NASD), 1: actual/actual, 2: actual/360, 3: actual/365,
// 4: 30/360 European; the numbering of the common spreadsheet functions.
enum class DayCount { Thirty360US = 0, ActualActual = 1, Actual360 = 2, Actual365 = 3, Thirty360EU = 4 };

// Days from d1 to d2 (days since 1970.01.01) under the 30/360 US or European rule.
int days360(int d1, int d2, bool european);
// Adds `months` calendar months to a day, keeping month ends on month ends when
// `endOfMonth`, else clamping the day of month to the target month's length.
int addMonths(int day, int months, bool endOfMonth);

struct Bond {
  int start = 0;  // the accrual start (issue date); coupons accrue from it at the earliest
  int maturity = 0;
  double face = 100;
  double coupon = 0;  // annual rate as a fraction
  int frequency = 1;  // coupon periods (and yield compounding) per year: 1, 2, 4 or 12
  bool zeroCoupon = false;  // pays the face at maturity only
  DayCount basis = DayCount::ActualActual;
};

// One remaining payment: its date, the time to it in coupon periods from settlement,
// and the amounts.
struct Flow {
  int date = 0;
  double periods = 0;
  double coupon = 0, principal = 0;
};

// The coupon period holding settlement and the payments after settlement.
struct Position {
  int previousCoupon = 0, nextCoupon = 0;
  double accrued = 0;  // accrued interest at settlement
  std::vector<Flow> flows;
};

// The largest number of coupon dates a bond may have; a longer life is refused as bad
// input rather than built.
constexpr long long kMaxCoupons = 100000;

// The schedule seen from settlement (start <= settlement < maturity is the caller's
// check). Raises nothing; sizes are checked by the caller through couponCount.
Position positionAt(const Bond& bond, int settlement);
// Moves a schedule made by positionAt to another settlement inside the same coupon
// period (previousCoupon <= settlement < nextCoupon): the accrued interest and the time
// to each payment, the same numbers positionAt gives for that settlement.
void settleWithinPeriod(const Bond& bond, int settlement, Position& pos);
// The last coupon date on or before `day` (maturity itself from maturity on).
int previousCouponDate(const Bond& bond, int day);
// Coupon dates from the first after `from` up to maturity, in order.
std::vector<int> couponDates(const Bond& bond, int from);
// The number of coupon periods between two days, rounded up (a bound for sizes).
long long couponCount(const Bond& bond, int from);

// Dirty price of the flows at the yield, its first two derivatives in the yield, and the
// sum of the payments' present values times their times in years (the numerator of the
// Macaulay duration). Each payment's discount factor is within about 16 ulp of the exact
// power, so every figure is within about 1e-14 of the exact one, relatively.
struct Valuation {
  double price = 0, firstDerivative = 0, secondDerivative = 0, weightedTime = 0;
};
Valuation value(const Position& pos, double yield, int frequency);
// The yield at which the flows are worth `dirtyPrice`; NaN when there is none.
double solveYield(const Position& pos, double dirtyPrice, int frequency);

}  // namespace vlm::bond
