// Builtin Treasury futures conversion factor: the price per unit of face of a
// deliverable bond at a 6% yield, with its time to maturity counted from the first
// day of the delivery month in whole years and months (months rounded down to a
// quarter for the 10-year, ultra 10-year, bond and ultra-bond contracts, to a month
// for the 2-, 3- and 5-year notes), rounded to four decimals.
#include <cmath>

#include "engine/functions/finance/finance_args.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/types/calendar.h"

namespace vlm::treasury_futures_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// True when the contract rounds the months to quarters.
bool quarterRounding(const std::string& code) {
  if (code == "TU" || code == "Z3N" || code == "FV") return false;
  if (code == "TY" || code == "TN" || code == "US" || code == "UB") return true;
  throwArgument("treasuryConversionFactor", "treasuryConversionFactor: contractCode must be TU, Z3N, FV, TY, TN, US or UB.");
}

double conversionFactor(int deliveryDay, int maturity, double coupon, bool quarters) {
  long long dy, my;
  int dm, dd, mm, md;
  calendar::civilFromDays(deliveryDay, dy, dm, dd);
  calendar::civilFromDays(maturity, my, mm, md);
  long long months = (my - dy) * 12 + (mm - dm);
  if (months < 0) throwArgument("treasuryConversionFactor", "treasuryConversionFactor: maturity must be after the delivery month.");
  double n = static_cast<double>(months / 12);
  long long z = months % 12;
  if (quarters) z -= z % 3;
  double v = static_cast<double>(z < 7 ? z : z - 6);
  double a = 1 / std::pow(1.03, v / 6), b = coupon / 2 * (6 - v) / 6;
  double c = 1 / std::pow(1.03, z < 7 ? 2 * n : 2 * n + 1), d = coupon / 0.06 * (1 - c);
  return std::round((a * (coupon / 2 + c + d) - b) * 10000) / 10000;
}

// treasuryConversionFactor(contractCode, deliveryDate, maturity, coupon): deliveryDate
// any day of the delivery month; coupon the annual rate as a fraction. Element-wise
// over deliveryDate, maturity and coupon.
ConstantPtr treasuryConversionFactorFn(Heap*, Args& a) {
  const char* name = "treasuryConversionFactor";
  bool quarters = quarterRounding(fnargs::stringParam(name, "contractCode", a[0]));
  Args rest(a.begin() + 1, a.end());
  finance::ElementArgs in(name, rest);
  in.requireDate(0, "deliveryDate");
  in.requireDate(1, "maturity");
  in.requireNumber(2, "coupon");
  return in.mapDouble([&](INDEX i) {
    if (in.isNull(0, i) || in.isNull(1, i) || in.number(2, i) == DOUBLE_NULL) return std::nan("");
    double coupon = in.number(2, i);
    if (coupon < 0) throwArgument(name, "treasuryConversionFactor: coupon must not be negative.");
    return conversionFactor(in.date(0, i), in.date(1, i), coupon, quarters);
  });
}

const FunctionRegistrar registrars[] = {
    {"treasuryConversionFactor", treasuryConversionFactorFn, 4, 4, {"contractCode", "deliveryDate", "maturity", "coupon"}},
};

}  // namespace vlm::treasury_futures_functions
