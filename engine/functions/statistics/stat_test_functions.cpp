// Builtin statistical tests. Each returns a dictionary of named results: the test's
// statistic, its degrees of freedom where it has them, the two-sided p-value, and
// for tests of a location the confidence interval. Nulls are left out of the samples.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"

namespace vlm::stat_test_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// Summary that the t, z and F tests work from. n is held as a double so that expressions such as
// var / n and n - 1 stay in floating point.
struct Sample {
  double n = 0, mean = 0, var = 0;  // var: sample variance
};

// Makes two passes, since the squared deviations need the finished mean. The default minimum of 2
// keeps the n - 1 divisor above zero; a caller that passes 1 gets var = 0 for a single value.
// Example: {1, 2, 3} gives mean 2, squared deviations summing to 2, and var 1.
Sample describe(const char* name, const std::vector<double>& v, size_t minimum = 2) {
  if (v.size() < minimum) throwArgument(name, "A sample needs at least " + std::to_string(minimum) + " non-null values.");
  Sample s;
  s.n = static_cast<double>(v.size());
  // Dividing each term before adding keeps the running sum on the scale of the data, so large
  // values do not overflow it.
  for (double x : v) s.mean += x / s.n;
  for (double x : v) s.var += (x - s.mean) * (x - s.mean);
  s.var = v.size() > 1 ? s.var / (s.n - 1) : 0;
  return s;
}

// Callers turn the level into a quantile position with 0.5 + conf / 2, so the default 0.95 becomes
// 0.975 and leaves 2.5% in each tail.
double confLevelArg(const char* name, const Args& a, size_t index) {
  ConstantPtr c = fnargs::optionalArg(a, index);
  return c ? probabilityParam(name, "confLevel", c, true) : 0.95;
}

// The absolute value moves t to the upper tail and the factor 2 counts both, so t = -2 and t = 2
// give the same p-value.
double twoSidedStudent(double t, double df) { return 2 * special::studentSurvival(df, std::fabs(t)); }

// tTest(X, [Y], [mu=0], [confLevel=0.95], [equalVar=false]): one-sample t-test of
// mean(X) = mu, or Welch's (pooled when equalVar) test of mean(X) - mean(Y) = mu.
ConstantPtr tTestFn(Heap*, Args& a) {
  std::vector<double> x = validValues("tTest", a[0]);
  ConstantPtr yArg = givenArg(a, 1), muArg = fnargs::optionalArg(a, 2), eqArg = fnargs::optionalArg(a, 4);
  double mu = muArg ? fnargs::doubleParam("tTest", "mu", muArg) : 0;
  double conf = confLevelArg("tTest", a, 3);
  bool equalVar = eqArg ? fnargs::boolParam("tTest", "equalVar", eqArg) : false;
  Sample sx = describe("tTest", x);
  double estimate, se, df;
  std::string method;
  if (!yArg) {
    estimate = sx.mean, se = std::sqrt(sx.var / sx.n), df = sx.n - 1, method = "One sample t-test";
  } else {
    Sample sy = describe("tTest", validValues("tTest", yArg));
    estimate = sx.mean - sy.mean;
    if (equalVar) {
      df = sx.n + sy.n - 2;
      // Each variance is weighted by its own degrees of freedom, so the larger sample counts for
      // more.
      double pooled = ((sx.n - 1) * sx.var + (sy.n - 1) * sy.var) / df;
      se = std::sqrt(pooled * (1 / sx.n + 1 / sy.n)), method = "Two sample t-test";
    } else {
      double vx = sx.var / sx.n, vy = sy.var / sy.n;
      se = std::sqrt(vx + vy);
      // Welch-Satterthwaite degrees of freedom, usually not a whole number. With vx = vy = 1 and
      // five values in each sample this is 4 / (1/4 + 1/4) = 8, the same as the pooled n + m - 2;
      // unequal variances or sizes lower it.
      df = (vx + vy) * (vx + vy) / (vx * vx / (sx.n - 1) + vy * vy / (sy.n - 1));
      method = "Welch two sample t-test";
    }
  }
  double t = (estimate - mu) / se;
  // The interval built from q is centred on the estimate, so mu changes t and the p-value but not
  // the bounds.
  double q = special::studentQuantile(df, 0.5 + conf / 2);
  return ResultDict()
      .add("method", method)
      .add("tValue", t)
      .add("df", df)
      .add("pValue", twoSidedStudent(t, df))
      .add("estimate", estimate)
      .add("confLevel", conf)
      .add("lowerBound", estimate - q * se)
      .add("upperBound", estimate + q * se)
      .result();
}

// zTest(X, [Y], [mu=0], [sigmaX=1], [sigmaY=1], [confLevel=0.95]): the same with known
// standard deviations.
ConstantPtr zTestFn(Heap*, Args& a) {
  std::vector<double> x = validValues("zTest", a[0]);
  ConstantPtr yArg = givenArg(a, 1), muArg = fnargs::optionalArg(a, 2);
  ConstantPtr sxArg = fnargs::optionalArg(a, 3), syArg = fnargs::optionalArg(a, 4);
  double mu = muArg ? fnargs::doubleParam("zTest", "mu", muArg) : 0;
  double sigmaX = sxArg ? positiveParam("zTest", "sigmaX", sxArg) : 1, sigmaY = syArg ? positiveParam("zTest", "sigmaY", syArg) : 1;
  double conf = confLevelArg("zTest", a, 5);
  // One value is enough here because the spread comes from sigmaX and sigmaY; the var computed by
  // describe is not used.
  Sample sx = describe("zTest", x, 1);
  double estimate = sx.mean, se = sigmaX / std::sqrt(sx.n);
  if (yArg) {
    Sample sy = describe("zTest", validValues("zTest", yArg), 1);
    estimate -= sy.mean;
    // Variances of independent means add, so the one-sample error is replaced rather than
    // extended. With both sigmas 1 and four values per sample, se = sqrt(1/4 + 1/4), about 0.707.
    se = std::sqrt(sigmaX * sigmaX / sx.n + sigmaY * sigmaY / sy.n);
  }
  double z = (estimate - mu) / se, q = special::normalQuantile(0.5 + conf / 2);
  return ResultDict()
      .add("method", yArg ? "Two sample z-test" : "One sample z-test")
      .add("zValue", z)
      .add("pValue", 2 * special::normalSurvival(std::fabs(z)))
      .add("estimate", estimate)
      .add("confLevel", conf)
      .add("lowerBound", estimate - q * se)
      .add("upperBound", estimate + q * se)
      .result();
}

// fTest(X, Y, [ratio=1], [confLevel=0.95]): var(X) / var(Y) = ratio.
ConstantPtr fTestFn(Heap*, Args& a) {
  Sample sx = describe("fTest", validValues("fTest", a[0])), sy = describe("fTest", validValues("fTest", a[1]));
  ConstantPtr rArg = fnargs::optionalArg(a, 2);
  double ratio = rArg ? positiveParam("fTest", "ratio", rArg) : 1;
  double conf = confLevelArg("fTest", a, 3);
  // Y's variance is the divisor of the estimate, so it must be positive; the negated form also
  // rejects NaN. X may have zero variance, which gives f = 0.
  if (!(sy.var > 0)) throwArgument("fTest", "Y has no spread.");
  double d1 = sx.n - 1, d2 = sy.n - 1, estimate = sx.var / sy.var, f = estimate / ratio;
  // The F distribution is not symmetric, so the p-value doubles the smaller of the two tails
  // instead of folding f: c = 0.98 gives 2 * 0.02 = 0.04.
  double c = special::fCdf(d1, d2, f);
  // The bounds divide by these quantiles, so the upper quantile yields the lower bound and the
  // lower quantile the upper one. They use the unscaled estimate, so ratio affects only f and the
  // p-value.
  auto fq = [&](double p) { return special::fQuantile(d1, d2, p); };
  return ResultDict()
      .add("method", "F test to compare two variances")
      .add("fValue", f)
      .add("numeratorDf", d1)
      .add("denominatorDf", d2)
      .add("pValue", 2 * std::min(c, 1 - c))
      .add("estimate", estimate)
      .add("confLevel", conf)
      .add("lowerBound", estimate / fq(0.5 + conf / 2))
      .add("upperBound", estimate / fq(0.5 - conf / 2))
      .result();
}

// chiSquareTest(X, [Y]): with a vector X of observed counts, the goodness-of-fit test
// against the expected counts (or probabilities) Y, uniform by default; with a
// matrix X, the test of independence of its rows and columns.
ConstantPtr chiSquareTestFn(Heap*, Args& a) {
  double chi = 0, df = 0;
  if (a[0]->isMatrix()) {
    std::vector<double> m = allValues("chiSquareTest", a[0]);
    size_t rows = static_cast<size_t>(a[0]->rows()), cols = static_cast<size_t>(a[0]->columns());
    std::vector<double> rowSum(rows, 0.0), colSum(cols, 0.0);
    double total = 0;
    for (size_t c = 0; c < cols; ++c)
      for (size_t r = 0; r < rows; ++r) {
        // Cells are stored column by column: with 3 rows, row 2 of column 1 is element 5.
        double v = m[c * rows + r];
        if (isNullValue(v) || v < 0) throwArgument("chiSquareTest", "The counts must be non-negative and not null.");
        rowSum[r] += v, colSum[c] += v, total += v;
      }
    if (!(total > 0) || rows < 2 || cols < 2) throwArgument("chiSquareTest", "The table needs two rows, two columns and counts.");
    for (size_t c = 0; c < cols; ++c)
      for (size_t r = 0; r < rows; ++r) {
        // Count expected if rows and columns were independent: a row sum of 30 and a column sum of
        // 20 out of 100 give 6.
        double e = rowSum[r] * colSum[c] / total;
        // e is zero only when a whole row or column is zero. The observed cell is then zero too,
        // and skipping it avoids 0 / 0.
        if (e > 0) chi += (m[c * rows + r] - e) * (m[c * rows + r] - e) / e;
      }
    df = static_cast<double>((rows - 1) * (cols - 1));
  } else {
    std::vector<double> obs = allValues("chiSquareTest", a[0]);
    ConstantPtr yArg = fnargs::optionalArg(a, 1);
    std::vector<double> exp = yArg ? allValues("chiSquareTest", yArg) : std::vector<double>(obs.size(), 1.0);
    // Must come before the loops, which index exp by positions of obs.
    if (exp.size() != obs.size()) throwArgument("chiSquareTest", "X and Y must have the same length.");
    if (obs.size() < 2) throwArgument("chiSquareTest", "X needs at least two categories.");
    double totalObs = 0, totalExp = 0;
    for (size_t i = 0; i < obs.size(); ++i) {
      if (isNullValue(obs[i]) || isNullValue(exp[i]) || obs[i] < 0 || !(exp[i] > 0))
        throwArgument("chiSquareTest", "Counts must be non-negative and expected values positive.");
      totalObs += obs[i], totalExp += exp[i];
    }
    for (size_t i = 0; i < obs.size(); ++i) {
      // Rescales the expected values to the observed total, which is why counts, probabilities or
      // the default ones all work. Observed 10, 20, 30 against the default gives e = 20 each, chi
      // = (100 + 0 + 100) / 20 = 10 and df = 2.
      double e = exp[i] * totalObs / totalExp;
      chi += (obs[i] - e) * (obs[i] - e) / e;
    }
    df = static_cast<double>(obs.size() - 1);
  }
  return ResultDict()
      .add("method", a[0]->isMatrix() ? "Pearson's chi-squared test" : "Chi-square goodness of fit test")
      .add("chiSquaredValue", chi)
      .add("df", df)
      .add("pValue", special::chiSquareSurvival(df, chi))
      .result();
}

// ksTest(X, Y): the two-sample Kolmogorov-Smirnov test, p-value from the limiting
// distribution of sqrt(nm / (n + m)) D.
ConstantPtr ksTestFn(Heap*, Args& a) {
  std::vector<double> x = validValues("ksTest", a[0]), y = validValues("ksTest", a[1]);
  if (x.empty() || y.empty()) throwArgument("ksTest", "Both samples need non-null values.");
  // The walk below advances through both samples in step and relies on ascending order.
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  double d = 0;
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    // Both samples step past every copy of v before the gap is measured, so ties across samples do
    // not create a false gap. For {1, 2} and {2, 3} the gap is 0.5 after v = 1 and 1 - 0.5 after v
    // = 2, so D = 0.5. The loop may stop when one sample runs out: its distribution function is
    // then 1 and the other only rises towards it.
    double v = std::min(x[i], y[j]);
    while (i < x.size() && x[i] == v) ++i;
    while (j < y.size() && y[j] == v) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / x.size() - static_cast<double>(j) / y.size()));
  }
  // Effective sample size; two samples of 10 give 5. The cast comes first so that the product is
  // not formed in integers.
  double en = static_cast<double>(x.size()) * y.size() / (x.size() + y.size());
  return ResultDict()
      .add("method", "Two-sample Kolmogorov-Smirnov test")
      .add("ksValue", d)
      .add("pValue", special::kolmogorovSurvival(std::sqrt(en) * d))
      .result();
}

// mannWhitneyUTest(X, Y, [corrected=true]): U of X, two-sided p-value from the normal
// approximation with the tie correction (and a continuity correction when corrected).
ConstantPtr mannWhitneyUTestFn(Heap*, Args& a) {
  std::vector<double> x = validValues("mannWhitneyUTest", a[0]), y = validValues("mannWhitneyUTest", a[1]);
  if (x.empty() || y.empty()) throwArgument("mannWhitneyUTest", "Both samples need non-null values.");
  ConstantPtr cArg = fnargs::optionalArg(a, 2);
  bool corrected = cArg ? fnargs::boolParam("mannWhitneyUTest", "corrected", cArg) : true;
  // X goes in first, so the first x.size() ranks belong to X when they are summed below.
  std::vector<double> all(x);
  all.insert(all.end(), y.begin(), y.end());
  double ties;
  std::vector<double> ranks = averageRanks(all, ties);
  double n1 = static_cast<double>(x.size()), n2 = static_cast<double>(y.size()), n = n1 + n2, r1 = 0;
  for (size_t i = 0; i < x.size(); ++i) r1 += ranks[i];
  // Subtracts the smallest rank sum X could have, so U runs from 0 to n1 * n2. X = {3, 4} against
  // Y = {1, 2} has ranks 3 + 4 = 7, so U = 7 - 3 = 4 and the mean is 2.
  double u = r1 - n1 * (n1 + 1) / 2, mean = n1 * n2 / 2;
  // The formula needs ties to be the sum of t^3 - t over groups of t equal values. Four equal
  // values give 60 / 12 = 5, which cancels n + 1, so sd is 0 and the p-value below is set to 1.
  double sd = std::sqrt(n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1))));
  // The correction can push this below zero when U is at or near its mean; the next line clamps it
  // to 0, which gives p = 1.
  double diff = std::fabs(u - mean) - (corrected ? 0.5 : 0);
  double p = sd > 0 ? std::min(1.0, 2 * special::normalSurvival(std::max(diff, 0.0) / sd)) : 1;
  return ResultDict().add("method", "Mann-Whitney U test").add("uValue", u).add("pValue", p).result();
}

// anova(groups...): one-way analysis of variance of the groups (vectors, or one tuple).
ConstantPtr anovaFn(Heap*, Args& a) {
  std::vector<std::vector<double>> groups;
  std::vector<ConstantPtr> items = a;
  // A lone tuple is unpacked into its elements, each one a group. A lone plain vector stays a
  // single group and is rejected by the count check below.
  if (a.size() == 1 && a[0]->isVector() && a[0]->getType() == DT_ANY) {
    items.clear();
    for (INDEX i = 0; i < a[0]->size(); ++i) items.push_back(a[0]->get(i));
  }
  for (const auto& g : items) groups.push_back(validValues("anova", g));
  if (groups.size() < 2) throwArgument("anova", "anova needs at least two groups.");
  double total = 0, count = 0;
  for (const auto& g : groups) {
    if (g.empty()) throwArgument("anova", "Every group needs non-null values.");
    for (double v : g) total += v, count += 1;
  }
  // The grand mean is taken over the values, not over the group means, so larger groups weigh
  // more. Example: {1, 3} and {5, 7} have grand mean 4 and group means 2 and 6, so ssb = 16, ssw =
  // 4 and f = (16 / 1) / (4 / 2) = 8.
  double grand = total / count, ssb = 0, ssw = 0;
  for (const auto& g : groups) {
    double m = std::accumulate(g.begin(), g.end(), 0.0) / g.size();
    ssb += g.size() * (m - grand) * (m - grand);
    for (double v : g) ssw += (v - m) * (v - m);
  }
  double dfb = static_cast<double>(groups.size() - 1), dfw = count - groups.size();
  // Reached when each group holds a single value, which leaves nothing to estimate the
  // within-group variance from.
  if (dfw <= 0) throwArgument("anova", "anova needs more values than groups.");
  double f = (ssb / dfb) / (ssw / dfw);
  return ResultDict()
      .add("method", "One-way analysis of variance")
      .add("fValue", f)
      .add("betweenDf", dfb)
      .add("withinDf", dfw)
      .add("betweenSS", ssb)
      .add("withinSS", ssw)
      .add("pValue", special::fSurvival(dfb, dfw, f))
      .result();
}

// Royston's approximation of the Shapiro-Wilk W and its p-value (3 <= n <= 5000).
double polyAt(const double* c, int count, double x) {
  double v = 0;
  // Horner's scheme with the constant term in c[0]: for c = {2, 3} and x = 4, v goes 3, then 3 * 4
  // + 2 = 14. count must match the array length.
  for (int i = count - 1; i >= 0; --i) v = v * x + c[i];
  return v;
}

// W is the squared weighted sum of spreads between mirrored order statistics, divided by the total
// sum of squares. The code builds the weights, then W, then maps W to a p-value by a route that
// depends on n.
ConstantPtr shapiroTestFn(Heap*, Args& a) {
  std::vector<double> x = validValues("shapiroTest", a[0]);
  size_t n = x.size();
  if (n < 3 || n > 5000) throwArgument("shapiroTest", "shapiroTest needs between 3 and 5000 non-null values.");
  std::sort(x.begin(), x.end());
  // Comparing the ends is enough once sorted. Equal values would make ss zero, and W divides by
  // it.
  if (x.front() == x.back()) throwArgument("shapiroTest", "The values have no spread.");
  // For odd n the middle value has no partner and takes no part in the weighted sum.
  size_t half = n / 2;
  std::vector<double> coef(half + 1, 0.0);  // coef[1..half]: weights of x[n-i] - x[i-1]
  double an = static_cast<double>(n);
  if (n == 3) {
    coef[1] = std::sqrt(0.5);
  } else {
    static const double c1[] = {0, 0.221157, -0.147981, -2.07119, 4.434685, -2.706056};
    static const double c2[] = {0, 0.042981, -0.293762, -1.752461, 5.682633, -3.582633};
    std::vector<double> m(half + 1);
    double summ2 = 0;
    for (size_t i = 1; i <= half; ++i) {
      // Approximate expected normal scores of the lower half. They are negative, hence the minus
      // signs where they become weights.
      m[i] = special::normalQuantile((i - 0.375) / (an + 0.25));
      summ2 += m[i] * m[i];
    }
    // Doubling accounts for the upper half, whose scores mirror these; the middle score of an odd
    // n is 0.
    summ2 *= 2;
    double ssumm2 = std::sqrt(summ2), rsn = 1 / std::sqrt(an);
    double a1 = polyAt(c1, 6, rsn) - m[1] / ssumm2, fac;
    size_t from;
    if (n > 5) {
      double a2 = -m[2] / ssumm2 + polyAt(c2, 6, rsn);
      // Scales the remaining weights so that the squares of the full mirrored set sum to 1 once a1
      // and a2 are fixed. The branch for n of 4 or 5 does the same with only a1 fixed.
      fac = std::sqrt((summ2 - 2 * m[1] * m[1] - 2 * m[2] * m[2]) / (1 - 2 * a1 * a1 - 2 * a2 * a2));
      coef[2] = a2, from = 3;
    } else {
      fac = std::sqrt((summ2 - 2 * m[1] * m[1]) / (1 - 2 * a1 * a1));
      from = 2;
    }
    coef[1] = a1;
    for (size_t i = from; i <= half; ++i) coef[i] = -m[i] / fac;
  }
  double mean = std::accumulate(x.begin(), x.end(), 0.0) / an, ss = 0, num = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  for (size_t i = 1; i <= half; ++i) num += coef[i] * (x[n - i] - x[i - 1]);
  // Rounding can lift the ratio just above 1, where the asin and log1p below would give NaN.
  double w = std::min(1.0, num * num / ss), p;
  if (n == 3) {
    // Exact for n = 3, where W lies between 0.75 and 1: the ends map to p = 0 and p = 6 / pi * (pi
    // / 2 - pi / 3) = 1. The max absorbs rounding just below 0.75.
    p = std::max(0.0, 6 / M_PI * (std::asin(std::sqrt(w)) - std::asin(std::sqrt(0.75))));
  } else {
    double y = std::log1p(-w), m, s;
    if (n <= 11) {
      static const double g[] = {-2.273, 0.459}, c3[] = {0.544, -0.39978, 0.025054, -6.714e-4},
                          c4[] = {1.3822, -0.77857, 0.062767, -0.0020322};
      double gamma = polyAt(g, 2, an);
      // Keeps the logarithm below from receiving zero or a negative number. y is at most 0 and
      // gamma is positive from n = 5 on (0.459 * 5 - 2.273 = 0.022), so only n = 4 can get here.
      if (y >= gamma) return ResultDict().add("method", "Shapiro-Wilk normality test").add("W", w).add("pValue", 1e-99).result();
      y = -std::log(gamma - y);
      m = polyAt(c3, 4, an), s = std::exp(polyAt(c4, 4, an));
    } else {
      static const double c5[] = {-1.5861, -0.31082, -0.083751, 0.0038915}, c6[] = {-0.4803, -0.082676, 0.0030302};
      // Above 11 values the polynomials take log(n) instead of n. In both branches s comes from
      // exp, so it stays positive.
      double xx = std::log(an);
      m = polyAt(c5, 4, xx), s = std::exp(polyAt(c6, 3, xx));
    }
    // A small W makes y large, so only the upper tail counts as evidence against normality.
    p = special::normalSurvival((y - m) / s);
  }
  return ResultDict().add("method", "Shapiro-Wilk normality test").add("W", w).add("pValue", p).result();
}

// Each entry gives the name, the function, the least and greatest argument counts, and the
// parameter names. The names must keep the order of the indexes used in the functions. fTest,
// ksTest and mannWhitneyUTest read a[1] without checking the size, so their minimum must stay at
// 2.
const FunctionRegistrar registrars[] = {
    {"anova", anovaFn, 1, INT32_MAX, {"groups"}},
    {"chiSquareTest", chiSquareTestFn, 1, 2, {"X", "Y"}},
    {"fTest", fTestFn, 2, 4, {"X", "Y", "ratio", "confLevel"}},
    {"ksTest", ksTestFn, 2, 2, {"X", "Y"}},
    {"mannWhitneyUTest", mannWhitneyUTestFn, 2, 3, {"X", "Y", "corrected"}},
    {"shapiroTest", shapiroTestFn, 1, 1, {"X"}},
    {"tTest", tTestFn, 1, 5, {"X", "Y", "mu", "confLevel", "equalVar"}},
    {"zTest", zTestFn, 1, 6, {"X", "Y", "mu", "sigmaX", "sigmaY", "confLevel"}},
};

}  // namespace vlm::stat_test_functions
