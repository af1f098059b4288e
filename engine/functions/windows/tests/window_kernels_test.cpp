/*
 * Calls the moving and cumulative kernels directly on raw arrays and checks them against plain
 * reductions. Random series with nulls and ties go through each kernel once, then a loop
 * recomputes the window or prefix at each row from scratch and compares. Smaller tests fix what
 * random data would rarely reach: integer nulls, values too large for a double, overflow, zeros in
 * products, and rejected arguments. The kernels write into buffers the caller has already sized,
 * so the output vectors are allocated to the input's length first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/functions/windows/cumulative_kernels.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/windows/window_kernels.h"
#include "engine_support/exceptions.h"

namespace vlm::window_kernels_test {

using namespace vlm::kernels;
constexpr double ND = DOUBLE_NULL;
constexpr int NI = INT_NULL;

// Random doubles with about one null in five, and a few repeated values so ties occur.
std::vector<double> randomSeries(INDEX n, unsigned seed) {
  // A fixed seed repeats the same series on each run, so a failure can be reproduced.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-100, 100);
  std::vector<double> x(n);
  for (auto& v : x) {
    int kind = gen() % 10;
    // Kinds 0 and 1 of ten give a null and kind 2 the repeated 7. The rest are rounded to
    // quarters, which a double holds exactly: 12.34 becomes 49 / 4 = 12.25.
    v = kind < 2 ? ND : kind == 2 ? 7.0 : std::round(value(gen) * 4) / 4;
  }
  return x;
}

void expectSame(double actual, double expected, const char* what, INDEX i) {
  // Null is an ordinary double value here, so it is compared exactly; a tolerance must not let a
  // number pass for a null. Other values may drift by rounding as a window slides, so the
  // tolerance grows with the expected size: 1e-7 up to 1, but 2e-4 for 2000.
  if (expected == ND || actual == ND) {
    EXPECT_EQ(actual, expected) << what << " at " << i;
  } else {
    EXPECT_NEAR(actual, expected, 1e-7 * std::max(1.0, std::fabs(expected))) << what << " at " << i;
  }
}

// Every sliding kernel against the matching reduction recomputed over each window.
TEST(WindowKernels, SlidingResultsMatchRecomputedWindows) {
  const INDEX n = 300;
  // Different seeds put the nulls of x and y at different rows, so the number of complete pairs in
  // a window differs from the number of values in x.
  std::vector<double> x = randomSeries(n, 11), y = randomSeries(n, 12);
  struct Shape {
    INDEX window, minPeriods;
  };
  // The shapes cover a window of one row, windows that must be full, windows that accept gaps, and
  // 400, which is wider than the 300 rows so that no value ever leaves. With 20 of 20 required, a
  // single null in the window already makes the result null.
  for (Shape s : {Shape{1, 1}, Shape{3, 3}, Shape{5, 2}, Shape{20, 1}, Shape{20, 20}, Shape{400, 3}}) {
    SCOPED_TRACE("window " + std::to_string(s.window) + " minPeriods " + std::to_string(s.minPeriods));
    const INDEX w = s.window, mp = s.minPeriods;
    std::vector<double> sum(n), avg(n), prod(n), mx(n), mn(n), first(n), last(n), var(n), stdp(n), skew(n), kurt(n),
        med(n), q(n), cov(n), corr(n), beta(n), sum2(n), wsum(n), wavg(n);
    std::vector<int> count(n), rank(n), imaxFirst(n), imaxLast(n), iminFirst(n);
    movingSum(x.data(), n, w, mp, sum.data());
    movingAverage(x.data(), n, w, mp, avg.data());
    movingProduct(x.data(), n, w, mp, prod.data());
    movingMax(x.data(), n, w, mp, mx.data());
    movingMin(x.data(), n, w, mp, mn.data());
    movingFirst(x.data(), n, w, mp, first.data());
    movingLast(x.data(), n, w, mp, last.data());
    // The first flag picks the sample variance over the population one, the second asks for the
    // square root, as the comparisons further down show.
    movingVariance(x.data(), n, w, mp, true, false, var.data());
    movingVariance(x.data(), n, w, mp, false, true, stdp.data());
    movingSkew(x.data(), n, w, mp, false, skew.data());
    movingKurtosis(x.data(), n, w, mp, true, kurt.data());
    movingQuantile(x.data(), n, w, mp, 0.5, Interpolation::LINEAR, med.data());
    movingQuantile(x.data(), n, w, mp, 0.3, Interpolation::LOWER, q.data());
    movingCount(x.data(), n, w, mp, count.data());
    movingRank(x.data(), n, w, mp, false, rank.data());
    movingCovariance(x.data(), y.data(), n, w, mp, cov.data());
    movingCorrelation(x.data(), y.data(), n, w, mp, corr.data());
    // Argument order matters for beta: y comes first here and in the matching betaOf call, and
    // swapping only one of them would compare two different slopes.
    movingBeta(y.data(), x.data(), n, w, mp, beta.data());
    movingSumOfSquares(x.data(), n, w, mp, sum2.data());
    movingWeighted(x.data(), y.data(), n, w, mp, false, wsum.data());
    movingWeighted(x.data(), y.data(), n, w, mp, true, wavg.data());
    movingIndexOfExtreme(x.data(), n, w, mp, true, false, imaxFirst.data());
    movingIndexOfExtreme(x.data(), n, w, mp, true, true, imaxLast.data());
    movingIndexOfExtreme(x.data(), n, w, mp, false, false, iminFirst.data());
    for (INDEX i = 0; i < n; ++i) {
      // Near the start the window is cut at row 0: for i = 2 and w = 5 it begins at 0 and has 3
      // rows, not 5.
      INDEX start = std::max<INDEX>(0, i - w + 1), len = i - start + 1;
      const double* win = x.data() + start;
      INDEX valid = countValid(win, len);
      // A result needs at least mp non-null values, not mp rows. The two-column kernels apply the
      // same rule to rows where both columns have a value, counted below as pairs.
      bool enough = valid >= mp;
      INDEX pairs = 0;
      for (INDEX k = start; k <= i; ++k) pairs += x[k] != ND && y[k] != ND;
      bool enoughPairs = pairs >= mp;
      INDEX dummy;
      expectSame(sum[i], enough ? sumValid(win, len, dummy) : ND, "msum", i);
      expectSame(avg[i], enough ? meanOf(win, len) : ND, "mavg", i);
      expectSame(prod[i], enough ? productOrNull(win, len) : ND, "mprod", i);
      expectSame(mx[i], enough ? maxValid(win, len) : ND, "mmax", i);
      expectSame(mn[i], enough ? minValid(win, len) : ND, "mmin", i);
      // The first and last elements are taken with their nulls: once the window has enough values,
      // a null at its edge is still the right answer.
      expectSame(first[i], enough ? win[0] : ND, "mfirst", i);
      expectSame(last[i], enough ? x[i] : ND, "mlast", i);
      expectSame(var[i], enough ? varianceOf(win, len, true) : ND, "mvar", i);
      expectSame(stdp[i], enough ? std::sqrt(varianceOf(win, len, false)) : ND, "mstdp", i);
      expectSame(skew[i], enough ? skewnessOf(win, len, false) : ND, "mskew", i);
      expectSame(kurt[i], enough ? kurtosisOf(win, len, true) : ND, "mkurtosis", i);
      expectSame(med[i], enough ? medianOf(win, len) : ND, "mmed", i);
      expectSame(q[i], enough ? quantileOf(win, len, 0.3, Interpolation::LOWER) : ND, "mpercentile", i);
      EXPECT_EQ(count[i], enough ? valid : NI) << "mcount at " << i;
      int expectedRank = NI;
      if (enough && x[i] != ND) {
        // The descending rank is the number of valid values in the window strictly greater than
        // the current one, so ties share a rank: for 9 7 7 the last 7 has rank 1. A null current
        // value has no rank.
        expectedRank = 0;
        for (INDEX k = start; k < i; ++k) expectedRank += x[k] != ND && x[k] > x[i];
      }
      EXPECT_EQ(rank[i], expectedRank) << "mrank at " << i;
      expectSame(cov[i], enoughPairs ? covarianceOf(win, y.data() + start, len) : ND, "mcovar", i);
      expectSame(corr[i], enoughPairs ? correlationOf(win, y.data() + start, len) : ND, "mcorr", i);
      expectSame(beta[i], enoughPairs ? betaOf(y.data() + start, win, len) : ND, "mbeta", i);
      expectSame(sum2[i], enough ? sumOfPowers(win, len, 2, dummy) : ND, "msum2", i);
      expectSame(wsum[i], enoughPairs ? weightedSum(win, y.data() + start, len) : ND, "mwsum", i);
      expectSame(wavg[i], enoughPairs ? weightedAverage(win, y.data() + start, len) : ND, "mwavg", i);
      // The index is relative to the window's start, because the reduction sees only the window;
      // the true flag in the next check takes the last of equal maxima instead of the first.
      EXPECT_EQ(imaxFirst[i], enough ? indexOfMax(win, len) : NI) << "mimax at " << i;
      EXPECT_EQ(imaxLast[i], enough ? indexOfMax(win, len, true) : NI) << "mimaxLast at " << i;
      EXPECT_EQ(iminFirst[i], enough ? indexOfMin(win, len) : NI) << "mimin at " << i;
    }
  }
}

TEST(WindowKernels, LeadingPositionsAreNullUntilMinPeriodsValuesAndTypesAreKept) {
  std::vector<int> x = {1, NI, 3, 4, NI, NI, NI, 8};
  std::vector<double> sum(8);
  movingSum(x.data(), 8, 3, 2, sum.data());
  // Each window needs two values: 1 null 3 gives 4, 3 4 null still gives 7, but 4 null null has
  // only one and is null again, as is the last window with just the 8.
  EXPECT_EQ(sum, (std::vector<double>{ND, ND, 4, 7, 7, ND, ND, ND}));
  std::vector<int> mx(8);
  movingMax(x.data(), 8, 2, 1, mx.data());
  EXPECT_EQ(mx, (std::vector<int>{1, 1, 3, 4, 4, NI, NI, 8}));
  // Empty input writes nothing and does not fail.
  movingSum(x.data(), 0, 3, 1, sum.data());
  movingMax(x.data(), 0, 3, 1, mx.data());
  // A double cannot hold LLONG_MAX - 1 exactly, so this fails if the maximum takes a detour
  // through floating point. The last window holds 1 and a null, and the null must not win.
  std::vector<long long> big = {LLONG_MAX - 1, 1, LONG_NULL};
  std::vector<long long> bigMax(3);
  movingMax(big.data(), 3, 2, 1, bigMax.data());
  EXPECT_EQ(bigMax, (std::vector<long long>{LLONG_MAX - 1, LLONG_MAX - 1, 1}));
}

TEST(WindowKernels, ProductSurvivesZerosAndOverflowLeavingTheWindow) {
  std::vector<double> x = {2, 0, 3, 4, 0, 0, 5};
  std::vector<double> out(7);
  movingProduct(x.data(), 7, 2, 2, out.data());
  // Dividing the leaving value out of a running product would fail on 0 / 0; the window 3 4 must
  // give 12 right after the zero has left.
  EXPECT_EQ(out, (std::vector<double>{ND, 0, 0, 12, 0, 0, 0}));
  // The first window overflows (null); once the huge values have left, the product is
  // exact again.
  std::vector<double> huge = {1e300, 1e300, 2, 3, 4};
  std::vector<double> p(5);
  movingProduct(huge.data(), 5, 2, 1, p.data());
  // 1e300 * 1e300 is beyond the range of a double and is reported as null, not infinity. The
  // infinity must not stay in the running state either, or the later 2 * 3 and 3 * 4 could not
  // come out exact.
  EXPECT_EQ(p[1], ND);
  EXPECT_EQ(p[3], 6);
  EXPECT_EQ(p[4], 12);
}

TEST(WindowKernels, WindowArgumentsAreChecked) {
  EXPECT_NO_THROW(checkWindow(5, 5));
  EXPECT_NO_THROW(checkWindow(5, 1));
  // Accepted arguments satisfy 1 <= minPeriods <= window, with both ends allowed above. An
  // oversized window is refused as well; the 1LL keeps the shift by 40 in 64 bits.
  EXPECT_THROW(checkWindow(0, 1), RuntimeException);
  EXPECT_THROW(checkWindow(-3, 1), RuntimeException);
  EXPECT_THROW(checkWindow(5, 0), RuntimeException);
  EXPECT_THROW(checkWindow(5, 6), RuntimeException);
  EXPECT_THROW(checkWindow(1LL << 40, 1), RuntimeException);
  std::vector<double> x = {1, 2}, out(2);
  EXPECT_THROW(movingQuantile(x.data(), 2, 2, 1, -0.1, Interpolation::LINEAR, out.data()), RuntimeException);
}

TEST(WindowKernels, ExponentialAndWeightedAverages) {
  std::vector<double> x = {ND, 1, 2, 3, ND, 4, 5};
  std::vector<double> ema(7), wma(7);
  exponentialMovingAverage(x.data(), 7, 3, ema.data());
  // Seed: average of 1 2 3; then alpha = 0.5.
  EXPECT_EQ(ema, (std::vector<double>{ND, ND, ND, 2, ND, 3, 4}));
  std::vector<double> y = {1, 2, 3, 4, ND, 6, 7, 8};
  std::vector<double> wmaY(8);
  weightedMovingAverage(y.data(), 8, 3, wmaY.data());
  // Weights rise 1 2 3 towards the newest row and sum to 6. Unlike the exponential average, a null
  // empties each window that contains it, so rows 4 to 6 are null and row 7 starts afresh from 6 7
  // 8.
  std::vector<double> expected = {ND, ND, (1 + 4 + 9) / 6.0, (2 + 6 + 12) / 6.0, ND, ND, ND, (6 + 14 + 24) / 6.0};
  for (INDEX i = 0; i < 8; ++i) expectSame(wmaY[i], expected[i], "wma", i);
}

// Each cumulative kernel against the matching reduction over the prefix.
TEST(CumulativeKernels, RunningResultsMatchPrefixReductions) {
  const INDEX n = 200;
  std::vector<double> x = randomSeries(n, 5);
  x[0] = ND;  // leading null stays null
  std::vector<double> sum(n), sum2(n), prod(n), mx(n), mn(n), avg(n), var(n), stdp(n);
  std::vector<int> count(n), rankUp(n), rankDown(n), distinct(n);
  std::vector<double> med(n), q30(n), q70near(n), q50mid(n);
  cumulativeQuantile(x.data(), n, 0.5, Interpolation::LINEAR, med.data());
  cumulativeQuantile(x.data(), n, 0.3, Interpolation::HIGHER, q30.data());
  cumulativeQuantile(x.data(), n, 0.7, Interpolation::NEAREST, q70near.data());
  cumulativeQuantile(x.data(), n, 0.5, Interpolation::MIDPOINT, q50mid.data());
  cumulativeDistinctCount(x.data(), n, distinct.data());
  cumulativeSum(x.data(), n, sum.data());
  cumulativeSumOfPowers(x.data(), n, 2, sum2.data());
  // Only 20 rows, because values of up to 100 in size could overflow over the full 200; at 20 the
  // product stays within 1e40. The rest of prod is never compared.
  cumulativeProduct(x.data(), 20, prod.data());
  cumulativeMax(x.data(), n, mx.data());
  cumulativeMin(x.data(), n, mn.data());
  cumulativeAverage(x.data(), n, avg.data());
  cumulativeVariance(x.data(), n, true, false, var.data());
  cumulativeVariance(x.data(), n, false, true, stdp.data());
  cumulativeCount(x.data(), n, count.data());
  cumulativeRank(x.data(), n, true, rankUp.data());
  cumulativeRank(x.data(), n, false, rankDown.data());
  for (INDEX i = 0; i < n; ++i) {
    INDEX len = i + 1, valid = countValid(x.data(), len), dummy;
    // With no value in the prefix the expected sums and products are set to null by hand; the
    // other reductions are compared as they come.
    bool any = valid > 0;
    expectSame(sum[i], any ? sumValid(x.data(), len, dummy) : ND, "cumsum", i);
    expectSame(sum2[i], any ? sumOfPowers(x.data(), len, 2, dummy) : ND, "cumsum2", i);
    if (i < 20) expectSame(prod[i], any ? productValid(x.data(), len, dummy) : ND, "cumprod", i);
    expectSame(mx[i], maxValid(x.data(), len), "cummax", i);
    expectSame(mn[i], minValid(x.data(), len), "cummin", i);
    expectSame(avg[i], meanOf(x.data(), len), "cumavg", i);
    expectSame(var[i], varianceOf(x.data(), len, true), "cumvar", i);
    double vp = varianceOf(x.data(), len, false);
    // The first prefix holds only a null and its variance is null, which must not go through the
    // square root.
    expectSame(stdp[i], vp == ND ? ND : std::sqrt(vp), "cumstdp", i);
    // The running count is 0 over leading nulls, where the moving count gives null for too few
    // values.
    EXPECT_EQ(count[i], valid);
    expectSame(med[i], medianOf(x.data(), len), "cummed", i);
    expectSame(q30[i], quantileOf(x.data(), len, 0.3, Interpolation::HIGHER), "cumpercentile 30 higher", i);
    expectSame(q70near[i], quantileOf(x.data(), len, 0.7, Interpolation::NEAREST), "cumpercentile 70 nearest", i);
    expectSame(q50mid[i], quantileOf(x.data(), len, 0.5, Interpolation::MIDPOINT), "cumpercentile 50 midpoint", i);
    EXPECT_EQ(distinct[i], countDistinct(x.data(), len, true)) << "cumnunique at " << i;
    int up = NI, down = NI;
    if (x[i] != ND) {
      // Ranks count strictly smaller values for ascending and strictly greater for descending,
      // among the rows before i only, so later rows never change an earlier rank.
      up = down = 0;
      for (INDEX k = 0; k < i; ++k) {
        up += x[k] != ND && x[k] < x[i];
        down += x[k] != ND && x[k] > x[i];
      }
    }
    EXPECT_EQ(rankUp[i], up) << i;
    EXPECT_EQ(rankDown[i], down) << i;
  }
}

TEST(CumulativeKernels, IntegralRunningSumsWidenAndNullsCarry) {
  std::vector<int> x = {NI, INT32_MAX, NI, INT32_MAX, 1};
  std::vector<long long> sum(5);
  cumulativeSum(x.data(), 5, sum.data());
  // Two INT32_MAX make 4294967294, more than an int holds, so the sum runs in long long. A null
  // before any value gives null, and one after it repeats the sum so far.
  EXPECT_EQ(sum, (std::vector<long long>{LONG_NULL, INT32_MAX, INT32_MAX, 2LL * INT32_MAX, 2LL * INT32_MAX + 1}));
  std::vector<int> mx(5), count(5);
  cumulativeMax(x.data(), 5, mx.data());
  EXPECT_EQ(mx, (std::vector<int>{NI, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}));
  cumulativeCount(x.data(), 5, count.data());
  EXPECT_EQ(count, (std::vector<int>{0, 1, 1, 2, 3}));
}

}  // namespace vlm::window_kernels_test
