// Builtin random generation: draws from the common distributions, random choice
// and shuffling. Every draw comes from the process-wide RandomSource, so that
// setRandomSeed(seed) makes a whole script reproducible.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/support/random_source.h"
#include "engine/functions/registry.h"

namespace vlm::random_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// `count` draws of dist into a vector of `type` stored as R.
template <class R, class Dist>
ConstantPtr draws(const char* name, const ConstantPtr& countArg, int type, Dist dist) {
  // The count is checked before the generator is touched, so a call refused here leaves the random
  // sequence where it was. R has to be the storage type that belongs to the type code, because the
  // loop writes through a raw pointer. dist is taken by value and lives for one call: a normal
  // distribution may keep a spare value between draws, and a longer-lived one would carry it past
  // a reseed.
  INDEX count = lengthParam(name, "count", countArg);
  VectorPtr out = fnargs::newVector(type, count);
  R* dst = fnargs::dataOf<R>(out);
  RandomSource::instance().use([&](std::mt19937_64& g) {
    // The cast narrows when dist yields a wider type than R, as when rand fills an INT vector from
    // long long draws; the distribution's range must fit R.
    for (INDEX i = 0; i < count; ++i) dst[i] = static_cast<R>(dist(g));
  });
  return out;
}

// Pairs the element type double with its type code, so callers cannot mismatch the two.
template <class Dist>
ConstantPtr doubleDraws(const char* name, const ConstantPtr& countArg, Dist dist) {
  return draws<double>(name, countArg, DT_DOUBLE, dist);
}

// The INT counterpart, for distributions whose results are known to fit an int.
template <class Dist>
ConstantPtr intDraws(const char* name, const ConstantPtr& countArg, Dist dist) {
  return draws<int>(name, countArg, DT_INT, dist);
}

ConstantPtr setRandomSeedFn(Heap*, Args& a) {
  long long seed = fnargs::integerParam("setRandomSeed", "seed", a[0]);
  // Negative seeds are valid and wrap around: -1 becomes 2^64 - 1.
  RandomSource::instance().seed(static_cast<std::uint64_t>(seed));
  return Util::voidConstant();
}

template <bool Alias>
ConstantPtr randNormalFn(Heap*, Args& a) {
  // One body serves two builtins; the flag only selects the name that error messages show.
  const char* name = Alias ? "normal" : "randNormal";
  double mean = fnargs::doubleParam(name, "mean", a[0]), sd = positiveParam(name, "stdev", a[1]);
  return doubleDraws(name, a[2], std::normal_distribution<double>(mean, sd));
}

ConstantPtr randUniformFn(Heap*, Args& a) {
  double lo = fnargs::doubleParam("randUniform", "lower", a[0]), hi = fnargs::doubleParam("randUniform", "upper", a[1]);
  // Same rule as uniformBounds of the cdf side: nulls, NaN and equal bounds are refused, as the
  // standard distribution needs an ordered range. Draws include lower and exclude upper.
  if (isNullValue(lo) || isNullValue(hi) || !(lo < hi)) throwArgument("randUniform", "lower must be less than upper.");
  return doubleDraws("randUniform", a[2], std::uniform_real_distribution<double>(lo, hi));
}

ConstantPtr randExpFn(Heap*, Args& a) {
  double mean = positiveParam("randExp", "mean", a[0]);
  // The standard class takes a rate, hence the reciprocal: mean 0.5 becomes rate 2.
  return doubleDraws("randExp", a[1], std::exponential_distribution<double>(1 / mean));
}

ConstantPtr randGammaFn(Heap*, Args& a) {
  double k = positiveParam("randGamma", "shape", a[0]), theta = positiveParam("randGamma", "scale", a[1]);
  // The standard class also takes shape, then scale: shape 3 and scale 2 draw around a mean of 6.
  return doubleDraws("randGamma", a[2], std::gamma_distribution<double>(k, theta));
}

// Beta(alpha, beta) as X / (X + Y) of two gamma draws.
ConstantPtr randBetaFn(Heap*, Args& a) {
  double al = positiveParam("randBeta", "alpha", a[0]), be = positiveParam("randBeta", "beta", a[1]);
  // Both gammas must share one scale, which then cancels in the quotient. Shapes 2 and 6 give a
  // mean of 2 / 8 = 0.25.
  std::gamma_distribution<double> gx(al, 1), gy(be, 1);
  return doubleDraws("randBeta", a[2], [&](std::mt19937_64& g) {
    // x is drawn before y; swapping the two would change what a given seed produces.
    double x = gx(g), y = gy(g);
    return x / (x + y);
  });
}

ConstantPtr randChiSquareFn(Heap*, Args& a) {
  double df = positiveParam("randChiSquare", "df", a[0]);
  return doubleDraws("randChiSquare", a[1], std::chi_squared_distribution<double>(df));
}

ConstantPtr randStudentFn(Heap*, Args& a) {
  double df = positiveParam("randStudent", "df", a[0]);
  return doubleDraws("randStudent", a[1], std::student_t_distribution<double>(df));
}

ConstantPtr randFFn(Heap*, Args& a) {
  double d1 = positiveParam("randF", "numeratorDF", a[0]), d2 = positiveParam("randF", "denominatorDF", a[1]);
  return doubleDraws("randF", a[2], std::fisher_f_distribution<double>(d1, d2));
}

// Shape comes first and scale second, the same order as cdfWeibull, so draws can be compared with
// that function directly.
ConstantPtr randWeibullFn(Heap*, Args& a) {
  double k = positiveParam("randWeibull", "alpha", a[0]), lambda = positiveParam("randWeibull", "beta", a[1]);
  return doubleDraws("randWeibull", a[2], std::weibull_distribution<double>(k, lambda));
}

ConstantPtr randLogisticFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("randLogistic", "mean", a[0]), s = positiveParam("randLogistic", "scale", a[1]);
  std::uniform_real_distribution<double> u(0, 1);
  return doubleDraws("randLogistic", a[2], [&](std::mt19937_64& g) {
    // Inverse-CDF sampling. The uniform range includes 0, whose logarithm is minus infinity, so
    // the loop draws again; 1 is excluded, so the divisor stays positive. p = 0.5 gives the mean,
    // p = 0.75 gives mean + 1.0986 * s.
    double p = u(g);
    while (p == 0) p = u(g);
    return mean + s * std::log(p / (1 - p));
  });
}

ConstantPtr randBinomialFn(Heap*, Args& a) {
  long long n = countParam("randBinomial", "trials", a[0], 0);
  // Checked while still a long long, because the cast to int below would otherwise change a larger
  // count. No draw exceeds the number of trials, so the results fit an INT as well.
  if (n > INT32_MAX) throwArgument("randBinomial", "trials must fit in an INT.");
  double p = probabilityParam("randBinomial", "p", a[1]);
  return intDraws("randBinomial", a[2], std::binomial_distribution<int>(static_cast<int>(n), p));
}

ConstantPtr randPoissonFn(Heap*, Args& a) {
  double mean = positiveParam("randPoisson", "mean", a[0]);
  // Keeps the draws within an INT: at mean 1e9 the standard deviation is about 31623, while the
  // largest INT is more than 1.1e9 above the mean.
  if (mean > 1e9) throwArgument("randPoisson", "mean must not exceed 1e9.");
  return intDraws("randPoisson", a[1], std::poisson_distribution<int>(mean));
}

// randDiscrete(v, p, count): `count` elements of v drawn with the probabilities p
// (non-negative weights, scaled to add up to 1).
ConstantPtr randDiscreteFn(Heap*, Args& a) {
  const ConstantPtr& v = a[0];
  if (!v->isVector() || v->size() == 0) throwArgument("randDiscrete", "v must be a non-empty vector.");
  std::vector<double> p = allValues("randDiscrete", a[1]);
  // The drawn indices come from p but are used on v, so unequal lengths could point outside v.
  if (static_cast<INDEX>(p.size()) != v->size()) throwArgument("randDiscrete", "v and p must have the same length.");
  double total = 0;
  for (double w : p) {
    if (isNullValue(w) || w < 0) throwArgument("randDiscrete", "p must hold non-negative probabilities.");
    total += w;
  }
  // total serves only this check; the distribution does the scaling itself. Weights 1 and 3 give
  // chances of 25% and 75%, and an element of weight 0 is not drawn.
  if (!(total > 0)) throwArgument("randDiscrete", "the probabilities must not all be 0.");
  INDEX count = lengthParam("randDiscrete", "count", a[2]);
  std::discrete_distribution<INDEX> dist(p.begin(), p.end());
  std::vector<INDEX> picks(count);
  RandomSource::instance().use([&](std::mt19937_64& g) {
    for (auto& k : picks) k = dist(g);
  });
  // Drawing indices rather than values lets one code path serve vectors of different element
  // types.
  return static_cast<Vector*>(v.get())->getByIndices(picks.data(), count);
}

// rand(X, count): with a numeric scalar X, uniform draws in [0, X) (integers for an
// integral X, of X's type); with a vector X, elements of X drawn with replacement.
ConstantPtr randFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (x->isVector()) {
    INDEX count = lengthParam("rand", "count", a[1]);
    // Must come before the distribution is built: its bounds are inclusive, and a size of 0 would
    // give the invalid range 0 to -1.
    if (x->size() == 0) throwArgument("rand", "X must not be empty.");
    std::uniform_int_distribution<INDEX> pick(0, x->size() - 1);
    std::vector<INDEX> picks(count);
    RandomSource::instance().use([&](std::mt19937_64& g) {
      for (auto& k : picks) k = pick(g);
    });
    return static_cast<Vector*>(x.get())->getByIndices(picks.data(), count);
  }
  if (!x->isScalar() || !fnargs::isNumericType(x->getType()) || x->isNull())
    throwArgument("rand", "X must be a positive number or a vector.");
  // The type of X, not its value, picks the branch: 3.0 gives doubles in [0, 3), while 3 gives the
  // integers 0, 1 and 2.
  if (x->getCategory() == FLOATING) {
    double hi = positiveParam("rand", "X", x);
    return doubleDraws("rand", a[1], std::uniform_real_distribution<double>(0, hi));
  }
  // The inclusive upper bound hi - 1 must not fall below 0, hence the 1 passed here.
  long long hi = countParam("rand", "X", x, 1);
  std::uniform_int_distribution<long long> dist(0, hi - 1);
  // Only a LONG X gives a LONG vector; the other integral types that get here give INT.
  if (x->getType() == DT_LONG) return draws<long long>("rand", a[1], DT_LONG, dist);
  return draws<int>("rand", a[1], DT_INT, dist);
}

// randMultivariateNormal(mean, covar, count, [sampleAsRow=true]): a matrix of `count`
// draws, one per row (or per column when sampleAsRow is false).
ConstantPtr randMultivariateNormalFn(Heap*, Args& a) {
  const char* name = "randMultivariateNormal";
  std::vector<double> mean = allValues(name, a[0]);
  size_t k = mean.size();
  if (k == 0) throwArgument(name, "mean must not be empty.");
  for (double m : mean)
    if (isNullValue(m)) throwArgument(name, "mean must not hold nulls.");
  // covar must be k by k before it is factored, because the loops below index the factor by
  // positions in mean.
  DenseMatrix cov = DenseMatrix::fromValue(name, a[1]);
  if (cov.rows() != k || cov.cols() != k) throwArgument(name, "covar must be a square matrix of the size of mean.");
  DenseMatrix lower;
  // Factors covar into L times its transpose. The factoring doubles as the validity check: a
  // matrix without such a factor is no usable covariance here.
  if (!cov.choleskyLower(lower)) throwArgument(name, "covar must be symmetric positive definite.");
  INDEX count = lengthParam(name, "count", a[2]);
  ConstantPtr rowArg = fnargs::optionalArg(a, 3);
  // Leaving the argument out means one draw per row.
  bool asRow = rowArg ? fnargs::boolParam(name, "sampleAsRow", rowArg) : true;
  DenseMatrix out = asRow ? DenseMatrix(count, k) : DenseMatrix(k, count);
  std::normal_distribution<double> z(0, 1);
  std::vector<double> draw(k);
  RandomSource::instance().use([&](std::mt19937_64& g) {
    for (INDEX s = 0; s < count; ++s) {
      // All k standard normals are drawn before any is used, since each output component mixes
      // several of them.
      for (auto& d : draw) d = z(g);
      for (size_t i = 0; i < k; ++i) {
        double v = mean[i];
        // Computes mean + L * z; L is lower triangular, so j stops at i. For covar {1, 0.8; 0.8,
        // 2} L is {1, 0; 0.8, 1.1662}, so mean (1, -1) and z = (1, 1) give (2, 0.9662).
        for (size_t j = 0; j <= i; ++j) v += lower(i, j) * draw[j];
        // The orientation affects only where a value is stored, not the order of drawing, so with
        // the same seed one layout is the transpose of the other.
        if (asRow) out(s, i) = v;
        else out(i, s) = v;
      }
    }
  });
  return out.toValue();
}

// A random permutation of 0 .. n-1.
std::vector<INDEX> permutation(INDEX n) {
  // The result is an index list for getByIndices, so one shuffle works whatever the element type.
  // Each index occurs exactly once, which sampleFn depends on.
  std::vector<INDEX> order(n);
  std::iota(order.begin(), order.end(), 0);
  RandomSource::instance().use([&](std::mt19937_64& g) { std::shuffle(order.begin(), order.end(), g); });
  return order;
}

// shuffle(X) gives the elements of X in random order; shuffle!(X) reorders X itself.
template <bool InPlace>
ConstantPtr shuffleFn(Heap*, Args& a) {
  const char* name = InPlace ? "shuffle!" : "shuffle";
  const ConstantPtr& x = a[0];
  // A scalar has nothing to reorder and comes back as the same object, without using the
  // generator.
  if (x->isScalar()) return x;
  if (!x->isVector() || x->isMatrix()) throwArgument(name, std::string(name) + " expects a vector.");
  auto* v = static_cast<Vector*>(x.get());
  std::vector<INDEX> order = permutation(v->size());
  // Gathers into a separate vector, which is the result of shuffle; shuffle! copies it back
  // afterwards, so no element is overwritten before it has been read.
  VectorPtr shuffled = v->getByIndices(order.data(), v->size());
  if (!InPlace) return shuffled;
  v->fill(0, v->size(), shuffled, 0);
  return x;
}

// sample(X, size): elements of X drawn without replacement, in random order; `size`
// is a count (1 .. size(X)) or a fraction of X in (0, 1).
ConstantPtr sampleFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector() || x->isMatrix()) throwArgument("sample", "X must be a vector.");
  double size = fnargs::doubleParam("sample", "size", a[1]);
  INDEX n = x->size(), take;
  // A fraction is rounded to the nearest count, halves upward: 0.5 of 6 elements takes 3, 0.5 of 5
  // takes 3, and 0.1 of 4 takes none. A size of exactly 1 is the count 1, not the whole vector.
  // Larger sizes must be whole and at most n, so 1.5 is refused.
  if (size > 0 && size < 1) take = static_cast<INDEX>(std::llround(size * static_cast<double>(n)));
  else if (size >= 1 && std::trunc(size) == size && size <= static_cast<double>(n)) take = static_cast<INDEX>(size);
  else throwArgument("sample", "size must be a count between 1 and the size of X, or a fraction between 0 and 1.");
  // Permutes all n indices and keeps the first few. As the indices are distinct, no position is
  // taken twice; the cost follows the size of X, not the size of the sample.
  std::vector<INDEX> order = permutation(n);
  return static_cast<Vector*>(x.get())->getByIndices(order.data(), take);
}

// The two numbers are the least and most arguments; only randMultivariateNormal has an optional
// one, which it reads through optionalArg. shuffle! is flagged as changing argument 0, so the flag
// and the in-place template argument must stay in step.
const FunctionRegistrar registrars[] = {
    {"normal", randNormalFn<true>, 3, 3, {"mean", "stdev", "count"}},
    {"rand", randFn, 2, 2, {"X", "count"}},
    {"randBeta", randBetaFn, 3, 3, {"alpha", "beta", "count"}},
    {"randBinomial", randBinomialFn, 3, 3, {"trials", "p", "count"}},
    {"randChiSquare", randChiSquareFn, 2, 2, {"df", "count"}},
    {"randDiscrete", randDiscreteFn, 3, 3, {"v", "p", "count"}},
    {"randExp", randExpFn, 2, 2, {"mean", "count"}},
    {"randF", randFFn, 3, 3, {"numeratorDF", "denominatorDF", "count"}},
    {"randGamma", randGammaFn, 3, 3, {"shape", "scale", "count"}},
    {"randLogistic", randLogisticFn, 3, 3, {"mean", "scale", "count"}},
    {"randMultivariateNormal", randMultivariateNormalFn, 3, 4, {"mean", "covar", "count", "sampleAsRow"}},
    {"randNormal", randNormalFn<false>, 3, 3, {"mean", "stdev", "count"}},
    {"randPoisson", randPoissonFn, 2, 2, {"mean", "count"}},
    {"randStudent", randStudentFn, 2, 2, {"df", "count"}},
    {"randUniform", randUniformFn, 3, 3, {"lower", "upper", "count"}},
    {"randWeibull", randWeibullFn, 3, 3, {"alpha", "beta", "count"}},
    {"sample", sampleFn, 2, 2, {"X", "size"}},
    {"setRandomSeed", setRandomSeedFn, 1, 1, {"seed"}, FunctionFlags::commandFn()},
    {"shuffle", shuffleFn<false>, 1, 1, {"X"}, FunctionFlags::sequentialFn()},
    {"shuffle!", shuffleFn<true>, 1, 1, {"X"}, FunctionFlags::valueMutatingFn({0})},
};

}  // namespace vlm::random_functions
