// Builtin vanilla option pricing: Black-Scholes-Merton for European exercise and a
// Cox-Ross-Rubinstein binomial tree for American exercise, with the price's
// sensitivities. Greeks are per unit: vega per 1.00 of volatility, rho per 1.00 of
// rate, theta per year of calendar time (the change in value as time passes).
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/finance/finance_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"

namespace vlm::option_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using finance::ElementArgs;

// Positions in the argument list, in the order of the registrar's names and of kParams. EXERCISE
// also serves as the count of element-wise arguments, 7, so a new per-element argument belongs
// before it.
enum Arg { SPOT, STRIKE, MATURITY, RATE, DIVIDEND, VOLATILITY, IS_CALL, EXERCISE, STEPS, GREEKS };

struct Option {
  double spot, strike, time, rate, dividend, volatility;
  bool call;
};

struct Greeks {
  double price = 0, delta = 0, gamma = 0, vega = 0, theta = 0, rho = 0;
};

// A tree visits about steps squared / 2 nodes, some 50 million at this limit, each with a pow, and
// american builds five trees per element.
constexpr long long kMaxSteps = 10000;

double normalDensity(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI); }

// Closed form for calls and puts together: sign flips the arguments of the normal distribution and
// the outer terms. The divisions by vs and sq and the logarithm rely on the positive inputs
// checked in vanillaOptionFn. With spot and strike 100, one year, zero rates and volatility 0.2,
// d1 is 0.1, d2 is -0.1 and the price about 7.97.
Greeks blackScholes(const Option& o) {
  double sq = std::sqrt(o.time), vs = o.volatility * sq;
  double d1 = (std::log(o.spot / o.strike) + (o.rate - o.dividend + 0.5 * o.volatility * o.volatility) * o.time) / vs;
  double d2 = d1 - vs;
  double df = std::exp(-o.rate * o.time), qf = std::exp(-o.dividend * o.time);
  double sign = o.call ? 1 : -1;
  double nd1 = special::normalCdf(sign * d1), nd2 = special::normalCdf(sign * d2), pd1 = normalDensity(d1);
  Greeks g;
  g.price = sign * (o.spot * qf * nd1 - o.strike * df * nd2);
  g.delta = sign * qf * nd1;
  g.gamma = qf * pd1 / (o.spot * vs);
  g.vega = o.spot * qf * pd1 * sq;
  // This is the derivative as time passes, the negative of the one in maturity; the example above
  // gives about -3.97 a year.
  g.theta = -o.spot * qf * pd1 * o.volatility / (2 * sq) - sign * o.rate * o.strike * df * nd2 + sign * o.dividend * o.spot * qf * nd1;
  g.rho = sign * o.strike * o.time * df * nd2;
  return g;
}

// The American option on a CRR tree of `steps` steps. Delta, gamma and theta come
// from the tree's first nodes; `values` receives the values at the root, at the two
// nodes of step 1 and the three of step 2.
double binomialTree(const Option& o, long long steps, double* early = nullptr) {
  double dt = o.time / static_cast<double>(steps);
  double u = std::exp(o.volatility * std::sqrt(dt)), d = 1 / u;
  double p = (std::exp((o.rate - o.dividend) * dt) - d) / (u - d);
  // p lies inside (0, 1) only if the growth over one step falls between d and u, that is |rate -
  // dividend| * sqrt(dt) < volatility. A net rate of 0.5 with volatility 0.01 over one year needs
  // more than 2500 steps. The negated test also refuses a NaN from u equal to d.
  if (!(p > 0 && p < 1)) throwArgument("vanillaOption", "vanillaOption: the binomial tree needs more steps for these rates.");
  double disc = std::exp(-o.rate * dt);
  auto payoff = [&](double s) { return std::max(o.call ? s - o.strike : o.strike - s, 0.0); };
  std::vector<double> v(static_cast<size_t>(steps) + 1);
  // Index j counts down moves, so the spot at a node of step i is spot * u^(i - 2j).
  for (long long j = 0; j <= steps; ++j) v[j] = payoff(o.spot * std::pow(u, static_cast<double>(steps - 2 * j)));
  for (long long i = steps - 1; i >= 0; --i) {
    // One array serves all steps: j must ascend, since v[j + 1] has to hold the later step's value
    // when v[j] is overwritten.
    for (long long j = 0; j <= i; ++j) {
      double cont = disc * (p * v[j] + (1 - p) * v[j + 1]);
      // Early exercise enters here: a node is worth the larger of holding on and exercising now.
      v[j] = std::max(cont, payoff(o.spot * std::pow(u, static_cast<double>(i - 2 * j))));
    }
    // Rows are packed as a triangle: the root at 0, step 1 at 1 and 2, step 2 at 3 to 5, with the
    // highest spot first.
    if (early && i <= 2)
      for (long long j = 0; j <= i; ++j) early[i * (i + 1) / 2 + j] = v[j];
  }
  return v[0];
}

Greeks american(const Option& o, long long steps) {
  double nodes[6];
  Greeks g;
  g.price = binomialTree(o, steps, nodes);
  double dt = o.time / static_cast<double>(steps), u = std::exp(o.volatility * std::sqrt(dt)), d = 1 / u;
  double su = o.spot * u, sd = o.spot * d, suu = su * u, sdd = sd * d;
  g.delta = (nodes[1] - nodes[2]) / (su - sd);
  // Since u * d = 1, the middle node of step 2 is back at the starting spot, hence o.spot in both
  // slopes.
  double deltaUp = (nodes[3] - nodes[4]) / (suu - o.spot), deltaDown = (nodes[4] - nodes[5]) / (o.spot - sdd);
  // The two slopes belong to the midpoints of their intervals, which lie half of suu - sdd apart.
  g.gamma = (deltaUp - deltaDown) / (0.5 * (suu - sdd));
  // Node 4 has the root's spot two steps later, so the difference is due to time alone.
  g.theta = (nodes[4] - nodes[0]) / (2 * dt);
  // Vega and rho by central differences of whole trees.
  Option b = o;
  // The bump scales with volatility: 0.2 gives 2e-5.
  double hv = 1e-4 * std::max(o.volatility, 1e-2);
  b.volatility = o.volatility + hv;
  double up = binomialTree(b, steps);
  b.volatility = o.volatility - hv;
  g.vega = (up - binomialTree(b, steps)) / (2 * hv);
  b = o;
  b.rate = o.rate + 1e-4;
  up = binomialTree(b, steps);
  b.rate = o.rate - 1e-4;
  g.rho = (up - binomialTree(b, steps)) / 2e-4;
  return g;
}

// vanillaOption(spot, strike, maturity, riskFree, dividendYield, volatility,
// [isCall=true], [exercise="European"], [steps=500], [greeks=false]): maturity in
// years; rates continuously compounded. Without greeks the price (DOUBLE scalar or
// vector); with greeks a dictionary of price, delta, gamma, vega, theta and rho.
ConstantPtr vanillaOptionFn(Heap*, Args& a) {
  const char* name = "vanillaOption";
  // Only these arguments may be vectors; exercise, steps and greeks are read once for the whole
  // call. The min keeps the range valid when isCall is omitted.
  Args numeric(a.begin(), a.begin() + std::min<size_t>(a.size(), EXERCISE));
  ElementArgs in(name, numeric);
  static const char* const kParams[] = {"spot", "strike", "maturity", "riskFree", "dividendYield", "volatility", "isCall"};
  for (size_t k = 0; k < numeric.size(); ++k)
    if (k != IS_CALL || in.given(IS_CALL)) in.requireNumber(k, kParams[k]);
  ConstantPtr exArg = breadth::givenArg(a, EXERCISE), stepsArg = breadth::givenArg(a, STEPS), greeksArg = breadth::givenArg(a, GREEKS);
  std::string exercise = exArg ? fnargs::stringParam(name, "exercise", exArg) : "European";
  if (exercise != "European" && exercise != "American") throwArgument(name, "vanillaOption: exercise must be European or American.");
  long long steps = stepsArg ? breadth::countParam(name, "steps", stepsArg, 2) : 500;
  if (steps > kMaxSteps) throwArgument(name, "vanillaOption: steps must not exceed " + std::to_string(kMaxSteps) + ".");
  bool withGreeks = greeksArg ? fnargs::boolParam(name, "greeks", greeksArg) : false;

  std::vector<Greeks> results(static_cast<size_t>(in.size()));
  std::vector<bool> valid(results.size(), false);
  for (INDEX i = 0; i < in.size(); ++i) {
    Option o{in.number(SPOT, i), in.number(STRIKE, i), in.number(MATURITY, i), in.number(RATE, i), in.number(DIVIDEND, i),
             in.number(VOLATILITY, i), true};
    if (in.given(IS_CALL)) {
      double c = in.number(IS_CALL, i);
      // A null isCall makes the element null, while an omitted one leaves it a call.
      if (c == DOUBLE_NULL) continue;
      o.call = c != 0;
    }
    // Nulls are skipped before the range checks, so they give a null result, whereas a
    // non-positive input fails the whole call.
    if (o.spot == DOUBLE_NULL || o.strike == DOUBLE_NULL || o.time == DOUBLE_NULL || o.rate == DOUBLE_NULL ||
        o.dividend == DOUBLE_NULL || o.volatility == DOUBLE_NULL)
      continue;
    if (!(o.spot > 0) || !(o.strike > 0)) throwArgument(name, "vanillaOption: spot and strike must be positive.");
    if (!(o.time > 0)) throwArgument(name, "vanillaOption: maturity must be positive.");
    if (!(o.volatility > 0)) throwArgument(name, "vanillaOption: volatility must be positive.");
    results[i] = exercise == "European" ? blackScholes(o) : american(o, steps);
    valid[i] = true;
  }
  // Goes through mapDouble again, without repricing, so that each figure gets the scalar or vector
  // shape of the inputs and skipped elements become null.
  auto column = [&](double Greeks::*field) {
    return in.mapDouble([&](INDEX i) { return valid[i] ? results[i].*field : std::nan(""); });
  };
  if (!withGreeks) return column(&Greeks::price);
  return breadth::ResultDict()
      .add("price", column(&Greeks::price))
      .add("delta", column(&Greeks::delta))
      .add("gamma", column(&Greeks::gamma))
      .add("vega", column(&Greeks::vega))
      .add("theta", column(&Greeks::theta))
      .add("rho", column(&Greeks::rho))
      .result();
}

const FunctionRegistrar registrars[] = {
    {"vanillaOption", vanillaOptionFn, 6, 10,
     {"spot", "strike", "maturity", "riskFree", "dividendYield", "volatility", "isCall", "exercise", "steps", "greeks"}},
};

}  // namespace vlm::option_functions
