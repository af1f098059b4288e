// Builtin swap valuation on a flat, continuously compounded zero curve (discount
// factor e^(-r t)):
// - irs: a vanilla fixed-for-floating interest-rate swap valued on a reset date: the
//   floating leg (with its spread) is worth notional (1 - DF(T)) plus the spread's
//   annuity, the fixed leg the coupons' annuity; payments every 1 / frequency years.
// - cds: a credit default swap with a flat hazard rate h (survival e^(-h t)): the
//   premium leg pays spread / frequency per period while the name survives, plus half
//   a period's premium accrued at a default; the protection leg pays (1 - recovery)
//   at a default, taken to fall mid-period.
// Values are to the payer of the fixed leg (irs) and the protection buyer (cds).
#include <cmath>

#include "engine/functions/finance/finance_args.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"

namespace vlm::swap_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using finance::ElementArgs;

constexpr double kMaxPeriods = 1e6;

// The payment times of a swap maturing after `maturity` years with `frequency`
// payments a year, the first one possibly short.
std::vector<double> paymentTimes(const char* name, double maturity, double frequency) {
  if (!(maturity > 0)) throwArgument(name, std::string(name) + ": maturity must be positive.");
  if (!(frequency > 0) || frequency != std::floor(frequency)) throwArgument(name, std::string(name) + ": frequency must be a positive integer.");
  double periods = std::ceil(maturity * frequency - 1e-9);
  if (periods > kMaxPeriods) throwArgument(name, std::string(name) + ": the swap has too many payment periods.");
  std::vector<double> times;
  for (double k = periods - 1; k >= 0; --k) times.push_back(maturity - k / frequency);
  return times;
}

// Checks every argument numeric and runs price(i) per element; nulls give null.
template <class Price>
ConstantPtr perElement(const char* name, Args& a, const std::vector<const char*>& params, Price price) {
  ElementArgs in(name, a);
  for (size_t k = 0; k < a.size(); ++k)
    if (in.given(k)) in.requireNumber(k, params[k]);
  return in.mapDouble([&](INDEX i) {
    std::vector<double> v(params.size(), 0.0);
    for (size_t k = 0; k < params.size(); ++k) {
      if (!in.given(k)) {
        v[k] = std::nan("");  // an omitted optional argument: the function's default
        continue;
      }
      v[k] = in.number(k, i);
      if (v[k] == DOUBLE_NULL) return std::nan("");
    }
    return price(v);
  });
}

// irs(notional, fixedRate, maturity, frequency, discountRate, [floatSpread=0])
ConstantPtr irsFn(Heap*, Args& a) {
  return perElement("irs", a, {"notional", "fixedRate", "maturity", "frequency", "discountRate", "floatSpread"},
                    [](const std::vector<double>& v) {
                      double notional = v[0], fixed = v[1], r = v[4], spread = std::isnan(v[5]) ? 0 : v[5];
                      std::vector<double> times = paymentTimes("irs", v[2], v[3]);
                      double annuity = 0, previous = 0;
                      for (double t : times) annuity += (t - previous) * std::exp(-r * t), previous = t;
                      double floating = 1 - std::exp(-r * times.back()) + spread * annuity;
                      return notional * (floating - fixed * annuity);
                    });
}

// cds(notional, spread, maturity, frequency, discountRate, hazardRate, recovery)
ConstantPtr cdsFn(Heap*, Args& a) {
  return perElement("cds", a, {"notional", "spread", "maturity", "frequency", "discountRate", "hazardRate", "recovery"},
                    [](const std::vector<double>& v) {
                      double notional = v[0], spread = v[1], r = v[4], h = v[5], recovery = v[6];
                      if (h < 0) throwArgument("cds", "cds: hazardRate must not be negative.");
                      if (recovery < 0 || recovery > 1) throwArgument("cds", "cds: recovery must be between 0 and 1.");
                      std::vector<double> times = paymentTimes("cds", v[2], v[3]);
                      double premium = 0, protection = 0, previous = 0;
                      for (double t : times) {
                        double accrual = t - previous, mid = 0.5 * (t + previous);
                        double survived = std::exp(-h * t), defaulted = std::exp(-h * previous) - survived;
                        premium += spread * accrual * (std::exp(-r * t) * survived + 0.5 * std::exp(-r * mid) * defaulted);
                        protection += (1 - recovery) * std::exp(-r * mid) * defaulted;
                        previous = t;
                      }
                      return notional * (protection - premium);
                    });
}

const FunctionRegistrar registrars[] = {
    {"cds", cdsFn, 7, 7, {"notional", "spread", "maturity", "frequency", "discountRate", "hazardRate", "recovery"}},
    {"irs", irsFn, 5, 6, {"notional", "fixedRate", "maturity", "frequency", "discountRate", "floatSpread"}},
};

}  // namespace vlm::swap_functions
