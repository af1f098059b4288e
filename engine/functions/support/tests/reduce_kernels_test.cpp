#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/functions/support/group_ids.h"
#include "engine/parallel/parallel.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine_support/exceptions.h"

namespace vlm::reduce_kernels_test {

using namespace vlm::kernels;
constexpr double ND = DOUBLE_NULL;
constexpr int NI = INT_NULL;

double sumOf(const std::vector<double>& x, INDEX& valid) { return sumValid(x.data(), (INDEX)x.size(), valid); }

// One row per input: the statistics of its non-null values, computed by hand.
struct StatCase {
  std::vector<double> x;
  INDEX count;
  double sum, mean, varSample, varPopulation, median, minimum, maximum;
};

TEST(ReduceKernels, StatisticsSkipNullsAndGiveNullWithoutValues) {
  const std::vector<StatCase> cases = {
      {{1, 2, 3, 4}, 4, 10, 2.5, 5.0 / 3, 1.25, 2.5, 1, 4},
      {{ND, 1, ND, 3, ND}, 2, 4, 2, 2, 1, 2, 1, 3},
      {{7}, 1, 7, 7, ND, 0, 7, 7, 7},
      {{NAN, 1, 3, NAN}, 2, 4, 2, 2, 1, 2, 1, 3},  // NaN is null
      {{ND, ND}, 0, 0, ND, ND, ND, ND, ND, ND},
      {{}, 0, 0, ND, ND, ND, ND, ND, ND},
      {{-5, 5, -5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 18, 1, 1.0 / 18, 5.937908496732026, 5.6080246913580245, 0, -5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.x));
    const double* x = c.x.data();
    INDEX n = (INDEX)c.x.size(), valid = -1;
    EXPECT_DOUBLE_EQ(sumOf(c.x, valid), c.sum);
    EXPECT_EQ(valid, c.count);
    EXPECT_EQ(countValid(x, n), c.count);
    EXPECT_DOUBLE_EQ(meanOf(x, n), c.mean);
    if (c.varSample == ND) EXPECT_EQ(varianceOf(x, n, true), ND);
    else EXPECT_NEAR(varianceOf(x, n, true), c.varSample, 1e-12);
    EXPECT_DOUBLE_EQ(varianceOf(x, n, false), c.varPopulation == ND ? ND : c.varPopulation) << "population";
    EXPECT_DOUBLE_EQ(medianOf(x, n), c.median);
    EXPECT_DOUBLE_EQ(minValid(x, n), c.minimum);
    EXPECT_DOUBLE_EQ(maxValid(x, n), c.maximum);
  }
}

TEST(ReduceKernels, IntegralSumsAreExactIn64Bits) {
  std::vector<int> x = {INT32_MAX, INT32_MAX, NI, 2};
  INDEX valid = 0;
  EXPECT_EQ(sumValid(x.data(), 4, valid), 2LL * INT32_MAX + 2);
  EXPECT_EQ(valid, 3);
  // Large enough to go through the unrolled loop and its tail.
  std::vector<long long> big(1003, 3);
  big[500] = LONG_NULL;
  EXPECT_EQ(sumValid(big.data(), 1003, valid), 3 * 1002);
  EXPECT_EQ(valid, 1002);
  // A LONG sum beyond the 64-bit range is null (never a wrapped value); one whose
  // partial sums pass the range and come back is exact.
  std::vector<long long> huge = {LLONG_MAX, 1, LLONG_MAX, 2, -LLONG_MAX, -LLONG_MAX};
  EXPECT_EQ(sumValid(huge.data(), 2, valid), LONG_NULL);
  EXPECT_EQ(sumValid(huge.data(), 4, valid), LONG_NULL);
  EXPECT_EQ(sumValid(huge.data(), 6, valid), 3);
  // Every integer width, nulls in the vectorised body and in its tail, negative values.
  auto integerCase = [&](auto tag) {
    using T = decltype(tag);
    std::vector<T> v(1003);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(static_cast<int>(i % 97) - 48);
    for (size_t at : {0, 5, 17, 500, 1001, 1002}) v[at] = nullValueOf<T>();
    long long expected = 0;
    INDEX present = 0;
    for (T e : v)
      if (e != nullValueOf<T>()) expected += e, ++present;
    EXPECT_EQ(static_cast<long long>(sumValid(v.data(), 1003, valid)), expected) << sizeof(T);
    EXPECT_EQ(valid, present) << sizeof(T);
  };
  integerCase(char{});
  integerCase(short{});
  integerCase(int{});
  integerCase(0LL);
  // The vectorised double sum masks both null markers in every lane and in the tail.
  std::vector<double> dbl(1003, 0.5);
  for (int at : {0, 5, 17, 1001}) dbl[at] = ND;
  for (int at : {3, 8, 1002}) dbl[at] = NAN;
  EXPECT_EQ(sumValid(dbl.data(), 1003, valid), 0.5 * 996);
  EXPECT_EQ(valid, 996);
  EXPECT_DOUBLE_EQ(varianceOf(dbl.data(), 1003, false), 0);
}

TEST(ReduceKernels, MinAndMaxNeverPickTheNullSentinel) {
  std::vector<int> x = {NI, 5, NI, -3};
  EXPECT_EQ(minValid(x.data(), 4), -3);
  EXPECT_EQ(maxValid(x.data(), 4), 5);
  std::vector<int> nulls = {NI, NI};
  EXPECT_EQ(maxValid(nulls.data(), 2), NI);
  EXPECT_EQ(minValid(nulls.data(), 2), NI);
  // -inf lies below the double sentinel and is still a value.
  std::vector<double> negInf = {-INFINITY, ND};
  EXPECT_EQ(maxValid(negInf.data(), 2), -INFINITY);
  std::vector<char> flags = {CHAR_NULL, 0, 1};
  EXPECT_EQ(maxValid(flags.data(), 3), 1);
}

TEST(ReduceKernels, PositionsOfExtremesAndOfValidValues) {
  std::vector<double> x = {ND, 2, 9, 1, 9, 1, ND};
  EXPECT_EQ(indexOfMax(x.data(), 7), 2);
  EXPECT_EQ(indexOfMax(x.data(), 7, true), 4);
  EXPECT_EQ(indexOfMin(x.data(), 7), 3);
  EXPECT_EQ(indexOfMin(x.data(), 7, true), 5);
  EXPECT_EQ(firstValidIndex(x.data(), 7), 1);
  EXPECT_EQ(lastValidIndex(x.data(), 7), 5);
  std::vector<double> none = {ND};
  EXPECT_EQ(indexOfMax(none.data(), 1), -1);
  EXPECT_EQ(firstValidIndex(none.data(), 0), -1);
  EXPECT_EQ(lastValidIndex(none.data(), 1), -1);
}

TEST(ReduceKernels, HigherMomentsMatchReferenceValues) {
  // Reference values from numpy's central moments; the unbiased forms agree with
  // pandas skew() and kurt() + 3.
  std::vector<double> x = {1, 2, 3, 4, 10, ND};
  EXPECT_NEAR(skewnessOf(x.data(), 6, true), 1.1384199576606167, 1e-12);
  EXPECT_NEAR(skewnessOf(x.data(), 6, false), 1.6970562748477143, 1e-12);
  EXPECT_NEAR(kurtosisOf(x.data(), 6, true), 2.788, 1e-12);
  EXPECT_NEAR(kurtosisOf(x.data(), 6, false), 6.152, 1e-12);
  // No spread, or too few values for the unbiased form: null.
  std::vector<double> flat = {2, 2, 2};
  EXPECT_EQ(skewnessOf(flat.data(), 3, true), ND);
  EXPECT_EQ(kurtosisOf(x.data(), 3, false), ND);
  EXPECT_EQ(skewnessOf(x.data(), 2, false), ND);
}

TEST(ReduceKernels, QuantilesFollowTheNamedInterpolation) {
  std::vector<double> x = {ND, 4, 1, 3, 2};  // sorted: 1 2 3 4
  struct Row {
    double q;
    Interpolation method;
    double expected;
  };
  const std::vector<Row> rows = {
      {0.5, Interpolation::LINEAR, 2.5},   {0.5, Interpolation::LOWER, 2},     {0.5, Interpolation::HIGHER, 3},
      {0.5, Interpolation::NEAREST, 3},    {0.5, Interpolation::MIDPOINT, 2.5}, {0.1, Interpolation::LINEAR, 1.3},
      {1.0, Interpolation::LINEAR, 4},     {0.0, Interpolation::HIGHER, 1},     {1.0 / 3, Interpolation::HIGHER, 2},
      {0.4, Interpolation::NEAREST, 2},    {0.8, Interpolation::NEAREST, 3},
  };
  for (const auto& r : rows) EXPECT_NEAR(quantileOf(x.data(), 5, r.q, r.method), r.expected, 1e-12) << r.q;
  EXPECT_EQ(quantileOf(x.data(), 1, 0.5, Interpolation::LINEAR), ND);
  EXPECT_THROW(quantileOf(x.data(), 5, 1.5, Interpolation::LINEAR), RuntimeException);
  EXPECT_EQ(parseInterpolation("midpoint"), Interpolation::MIDPOINT);
  EXPECT_THROW(parseInterpolation("cubic"), RuntimeException);
}

TEST(ReduceKernels, ModeDistinctCountProductAndDeviation) {
  std::vector<int> x = {3, 1, NI, 3, 1, NI, 7};
  EXPECT_EQ(modeOf(x.data(), 7), 1);  // 1 and 3 tie: the smaller wins
  EXPECT_EQ(modeOf(x.data(), 0), NI);
  EXPECT_EQ(countDistinct(x.data(), 7, false), 4);
  EXPECT_EQ(countDistinct(x.data(), 7, true), 3);
  INDEX valid = 0;
  EXPECT_DOUBLE_EQ(productValid(x.data(), 7, valid), 3 * 1 * 3 * 1 * 7);
  EXPECT_EQ(valid, 5);
  EXPECT_DOUBLE_EQ(sumOfPowers(x.data(), 7, 2, valid), 9 + 1 + 9 + 1 + 49);
  std::vector<double> d = {1, 2, 3, 4, 100, ND};
  EXPECT_DOUBLE_EQ(absoluteDeviationOf(d.data(), 6, true), 1);
  EXPECT_DOUBLE_EQ(absoluteDeviationOf(d.data(), 6, false), (21 + 20 + 19 + 18 + 78) / 5.0);
  EXPECT_EQ(absoluteDeviationOf(d.data(), 0, false), ND);
}

TEST(ReduceKernels, PairwiseStatisticsUseOnlyCompletePairs) {
  std::vector<double> x = {1, 2, 3, ND, 5, 4};
  std::vector<double> y = {2, 4, 7, 9, ND, 9};  // pairs: (1,2) (2,4) (3,7) (4,9)
  EXPECT_NEAR(covarianceOf(x.data(), y.data(), 6), 4, 1e-12);
  EXPECT_NEAR(covarianceOf(x.data(), y.data(), 6, false), 3, 1e-12);
  EXPECT_NEAR(correlationOf(x.data(), y.data(), 6), 0.9965457582448798, 1e-12);
  EXPECT_NEAR(betaOf(y.data(), x.data(), 6), 2.4, 1e-12);
  EXPECT_NEAR(weightedSum(x.data(), y.data(), 6), 2 + 8 + 21 + 36, 1e-12);
  EXPECT_NEAR(weightedAverage(x.data(), y.data(), 6), 67.0 / 22, 1e-12);
  // A constant side has no correlation and no slope; one pair has no sample covariance.
  std::vector<double> flat = {3, 3, 3, 3, 3, 3};
  EXPECT_EQ(correlationOf(x.data(), flat.data(), 6), ND);
  EXPECT_EQ(betaOf(y.data(), flat.data(), 6), ND);
  EXPECT_EQ(covarianceOf(x.data(), y.data(), 1), ND);
  EXPECT_EQ(weightedSum(x.data(), y.data(), 0), ND);
  std::vector<double> zeroWeights = {0, 0};
  EXPECT_EQ(weightedAverage(x.data(), zeroWeights.data(), 2), ND);
}

TEST(ReduceKernels, DistinctValuesAreNumberedInOrderOfFirstAppearance) {
  std::vector<double> x = {2.5, NAN, -0.0, 2.5, 0.0, NAN, ND, 7, ND};
  std::vector<int> ids(x.size());
  std::vector<INDEX> firsts;
  EXPECT_EQ(numberDistinct(x.data(), (INDEX)x.size(), ids.data(), &firsts), 5);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 0, 2, 1, 3, 4, 3}));
  EXPECT_EQ(firsts, (std::vector<INDEX>{0, 1, 2, 6, 7}));
  std::vector<std::string_view> words = {"b", "a", "", "b", "a"};
  std::vector<int> wordIds(5);
  EXPECT_EQ(numberDistinct(words.data(), 5, wordIds.data()), 3);
  EXPECT_EQ(wordIds, (std::vector<int>{0, 1, 2, 0, 1}));
  // Many distinct values force probing past occupied slots.
  std::vector<long long> many(10000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<long long>(i % 3000) * 1000003;
  std::vector<int> manyIds(many.size());
  EXPECT_EQ(numberDistinct(many.data(), (INDEX)many.size(), manyIds.data()), 3000);
  EXPECT_EQ(manyIds[3000], 0);
  EXPECT_EQ(manyIds[9999], 999);
  EXPECT_EQ(numberDistinct(many.data(), 0, manyIds.data()), 0);
}

// Large inputs are numbered on every core (parts by hash, then merged): the numbers and
// first positions are those of one sweep, on one thread and on four, for every kind of
// key; a reference numbers the values tagged by hand (`tag`: equal exactly for equal keys).
TEST(ReduceKernels, DistinctValuesOfLargeInputsAreNumberedAsInOneSweepOnAnyNumberOfThreads) {
  std::mt19937_64 rng(23);
  const INDEX n = 400000;
  // Values whose first rows fall in every morsel: row i draws from the values below a
  // bound growing with i, so new values keep coming while older ones come back, and
  // most come back in morsels after the one that saw them first.
  std::vector<long long> drawn(n);
  for (INDEX i = 0; i < n; ++i) drawn[i] = static_cast<long long>(rng() % (1 + static_cast<unsigned long long>(i) / 3));
  auto check = [&](const char* what, const auto& keys, const std::vector<long long>& tag) {
    SCOPED_TRACE(what);
    std::map<long long, int> numberOf;
    std::vector<int> expected(n);
    std::vector<INDEX> expectedFirsts;
    for (INDEX i = 0; i < n; ++i) {
      auto [it, fresh] = numberOf.emplace(tag[i], static_cast<int>(numberOf.size()));
      if (fresh) expectedFirsts.push_back(i);
      expected[i] = it->second;
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      std::vector<int> ids(n, -1);
      std::vector<INDEX> firsts;
      const INDEX count = numberDistinct(keys.data(), n, ids.data(), &firsts);
      std::vector<int> without(n, -1);
      const INDEX again = numberDistinct(keys.data(), n, without.data());
      parallel::setConcurrency(0);
      EXPECT_EQ(count, static_cast<INDEX>(expectedFirsts.size()));
      EXPECT_EQ(again, count);
      EXPECT_EQ(firsts, expectedFirsts);
      ASSERT_EQ(ids, expected);
      ASSERT_EQ(without, expected);
    }
  };
  // Wide-range integers with nulls; one value taking most rows (one part gets them).
  std::vector<long long> wide(n), skewed(n), wideTag(n), skewedTag(n);
  for (INDEX i = 0; i < n; ++i) {
    const bool null = drawn[i] % 11 == 0;
    wide[i] = null ? LONG_NULL : drawn[i] * 1000003 - (1LL << 50);
    wideTag[i] = null ? -1 : drawn[i];
    skewed[i] = i % 10 ? 77 : wide[i];
    skewedTag[i] = i % 10 ? -2 : wideTag[i];
  }
  check("longs of a wide range with nulls", wide, wideTag);
  check("one value in most rows", skewed, skewedTag);
  // Doubles: every NaN is one key, the null another, -0.0 and 0.0 one more.
  std::vector<double> reals(n);
  std::vector<long long> realTag(n);
  for (INDEX i = 0; i < n; ++i) {
    const long long d = drawn[i] % 5000;
    if (d == 0) reals[i] = i % 2 ? NAN : -NAN, realTag[i] = -1;
    else if (d == 2) reals[i] = ND, realTag[i] = -3;
    else if (d == 1) reals[i] = i % 3 ? -0.0 : 0.0, realTag[i] = 0;
    else reals[i] = static_cast<double>(d) / 7, realTag[i] = d;
  }
  check("doubles with NaN, nulls and signed zeros", reals, realTag);
  // Texts, the empty one among them.
  std::vector<std::string> words(n);
  std::vector<std::string_view> views(n);
  std::vector<long long> wordTag(n);
  for (INDEX i = 0; i < n; ++i) {
    wordTag[i] = drawn[i] % 13 == 0 ? -1 : drawn[i];
    words[i] = wordTag[i] < 0 ? "" : "w" + std::to_string(drawn[i]);
  }
  for (INDEX i = 0; i < n; ++i) views[i] = words[i];
  check("texts with the empty one", views, wordTag);
}

}  // namespace vlm::reduce_kernels_test
