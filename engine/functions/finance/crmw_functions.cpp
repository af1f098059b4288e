// crmwCBond(creditSpread, recovery, maturity, rate, [frequency=0]): the value, per 100
// of notional, of a credit risk mitigation warrant: protection that pays the loss
// (1 - recovery) of a reference credit bond if its issuer defaults within `maturity`
// years. Default follows a constant hazard rate implied by the bond's credit spread
// over the risk-free rate (the credit triangle: hazard = spread / (1 - recovery)),
// cashflows are discounted at the continuously compounded `rate`. With frequency 0
// the default time is continuous:
//   100 (1 - R) h / (h + r) (1 - exp(-(h + r) T));
// with frequency f > 0 a default is paid at the end of its period of length 1/f:
//   100 (1 - R) sum_i exp(-r t_i) (exp(-h t_{i-1}) - exp(-h t_i)).
// Element-wise over scalars and vectors; a null input gives null.
#include <cmath>

#include "engine/functions/finance/finance_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"

namespace vlm::crmw_functions {

using fnargs::throwArgument;
using finance::ElementArgs;

double crmwValue(double spread, double recovery, double maturity, double rate, double frequency) {
  double hazard = spread / (1 - recovery), loss = 100 * (1 - recovery);
  if (frequency == 0) {
    double k = hazard + rate;
    return k == 0 ? loss * hazard * maturity : loss * hazard / k * -std::expm1(-k * maturity);
  }
  long long periods = static_cast<long long>(std::ceil(maturity * frequency - 1e-9));
  double value = 0, before = 0;
  for (long long i = 1; i <= periods; ++i) {
    double t = std::min(maturity, static_cast<double>(i) / frequency);
    value += std::exp(-rate * t) * (std::exp(-hazard * before) - std::exp(-hazard * t));
    before = t;
  }
  return loss * value;
}

ConstantPtr crmwCBondFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "crmwCBond";
  ElementArgs in(name, a);
  const char* params[] = {"creditSpread", "recovery", "maturity", "rate", "frequency"};
  for (size_t k = 0; k < a.size(); ++k) in.requireNumber(k, params[k]);
  return in.mapDouble([&](INDEX i) {
    double spread = in.number(0, i), recovery = in.number(1, i), maturity = in.number(2, i), rate = in.number(3, i);
    double frequency = in.given(4) ? in.number(4, i) : 0;
    for (double v : {spread, recovery, maturity, rate, frequency})
      if (isNullValue(v)) return std::nan("");
    if (spread < 0) throwArgument(name, "crmwCBond: creditSpread can't be negative.");
    if (!(recovery >= 0 && recovery < 1)) throwArgument(name, "crmwCBond: recovery must be in [0, 1).");
    if (maturity < 0) throwArgument(name, "crmwCBond: maturity can't be negative.");
    if (frequency < 0 || frequency != std::floor(frequency) || frequency > 366)
      throwArgument(name, "crmwCBond: frequency must be 0 (continuous) or a whole number of periods a year.");
    return crmwValue(spread, recovery, maturity, rate, frequency);
  });
}

const FunctionRegistrar registrars[] = {
    {"crmwCBond", crmwCBondFn, 4, 5, {"creditSpread", "recovery", "maturity", "rate", "frequency"}},
};

}  // namespace vlm::crmw_functions
