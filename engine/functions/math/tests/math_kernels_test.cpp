/*
 * Checks the numeric kernels directly on raw arrays, without the script layer. In these tests a
 * null input must come out as the null of the result type, while other values outside a function's
 * domain give NaN or infinity. vectorLog has rules of its own: a NaN input becomes the null,
 * errors are measured in units of the last place, and a value must give the same bits alone as
 * inside a long array.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/functions/math/math_kernels.h"
#include "engine/functions/math/vector_log.h"

#include <random>

namespace vlm::math_kernels_test {

using namespace vlm::kernels;
constexpr double ND = DOUBLE_NULL;

TEST(MathKernels, UnaryFunctionsKeepNullsAndFollowIeeeOutsideTheirDomain) {
  // The input is INT and the output double, so INT_NULL has to become DOUBLE_NULL and must not be
  // computed on as a number.
  std::vector<int> x = {4, INT_NULL, 0, -1};
  struct Row {
    MathOp op;
    std::vector<double> expected;  // NaN written as NAN
  };
  const std::vector<Row> rows = {
      {MathOp::SQRT, {2, ND, 0, NAN}},
      {MathOp::LOG, {std::log(4.0), ND, -INFINITY, NAN}},
      {MathOp::LOG2, {2, ND, -INFINITY, NAN}},
      {MathOp::EXP2, {16, ND, 1, 0.5}},
      {MathOp::SQUARE, {16, ND, 0, 1}},
      {MathOp::RECIPROCAL, {0.25, ND, INFINITY, -1}},
      {MathOp::CBRT, {std::cbrt(4.0), ND, 0, -1}},
      {MathOp::RAD2DEG, {4 * 180 / M_PI, ND, 0, -180 / M_PI}},
  };
  for (const auto& r : rows) {
    std::vector<double> out(4);
    applyMath(r.op, x.data(), 4, out.data());
    for (int i = 0; i < 4; ++i) {
      // NaN is unequal to itself, so EXPECT_DOUBLE_EQ would fail even on a correct NaN.
      if (std::isnan(r.expected[i])) EXPECT_TRUE(std::isnan(out[i])) << int(r.op) << " at " << i;
      else EXPECT_DOUBLE_EQ(out[i], r.expected[i]) << int(r.op) << " at " << i;
    }
  }
  std::vector<double> d = {-1.5, 1.5, ND};
  std::vector<double> fl(3), ce(3);
  applyMath(MathOp::FLOOR, d.data(), 3, fl.data());
  applyMath(MathOp::CEIL, d.data(), 3, ce.data());
  EXPECT_EQ(fl, (std::vector<double>{-2, 1, ND}));
  EXPECT_EQ(ce, (std::vector<double>{-1, 2, ND}));
}

TEST(MathKernels, VectorLogIsWithinTwoUlpWhereverAValueStandsAndKeepsSpecialValues) {
  std::mt19937_64 rng(5);
  std::vector<double> x;
  std::uniform_real_distribution<double> nearOne(0.5, 2.0), wide(0.0, 1000.0);
  // Drawing the bit pattern and not the value gives each exponent about equal weight, so tiny and
  // huge magnitudes are tested as much as ordinary ones.
  std::uniform_int_distribution<uint64_t> bits(1, 0x7fefffffffffffffULL);  // every finite positive double
  for (int i = 0; i < 300000; ++i) {
    double b;
    uint64_t u = bits(rng);
    std::memcpy(&b, &u, sizeof b);
    x.push_back(i % 3 == 0 ? nearOne(rng) : i % 3 == 1 ? wide(rng) : b);
  }
  // The ten special values bring the array to 300010 elements. That leaves two over after groups
  // of four or of eight, so the long call also goes through the padded tail.
  for (double special : std::vector<double>{0.0, -0.0, -1.0, INFINITY, -INFINITY, NAN, 1.0, 4.9e-324, DBL_MAX, ND})
    x.push_back(special);
  std::vector<double> all(x.size());
  vectorLog(x.data(), static_cast<INDEX>(x.size()), all.data());
  for (size_t i = 0; i < x.size(); ++i) {
    double alone;
    vectorLog(&x[i], 1, &alone);
    // Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and also works for NaN.
    ASSERT_EQ(std::memcmp(&alone, &all[i], sizeof alone), 0) << x[i];
    if (x[i] == ND || std::isnan(x[i])) {
      EXPECT_EQ(all[i], ND) << x[i];
    } else if (!std::isfinite(std::log(x[i])) || x[i] == 1.0) {
      // These results have to match exactly. The logarithm of 1 is 0, where the spacing of doubles
      // is so small that a bound in ulps would mean nothing; zero, infinity and negative input
      // have no finite logarithm to measure against.
      double expected = std::log(x[i]);
      EXPECT_TRUE(std::isnan(expected) ? std::isnan(all[i]) : all[i] == expected) << x[i];
    } else {
      // The reference is taken in long double and kept unrounded for the difference; only the size
      // of one ulp comes from its value rounded to double.
      long double exact = std::log(static_cast<long double>(x[i]));
      double ulp = std::nextafter(static_cast<double>(exact), INFINITY) - static_cast<double>(exact);
      ASSERT_LE(std::fabs(static_cast<long double>(all[i]) - exact) / std::fabs(ulp), 2.0L) << x[i];
    }
  }
}

TEST(MathKernels, SignKeepsNull) {
  // The short null must widen to INT_NULL and not be taken for a negative number, which would give
  // -1.
  std::vector<short> x = {-3, SHORT_NULL, 0, SHRT_MAX, -SHRT_MAX};
  std::vector<int> s(5);
  signsOf(x.data(), 5, s.data());
  EXPECT_EQ(s, (std::vector<int>{-1, INT_NULL, 0, 1, -1}));
}

TEST(MathKernels, RoundingToDigits) {
  std::vector<double> x = {2.5, -2.5, 1.2345, 1250, ND, 1e300};
  struct Row {
    int digits;
    std::vector<double> expected;
  };
  // Halves move away from zero: 2.5 gives 3, -2.5 gives -3, and 1250 at -2 digits gives 1300. The
  // value 1e300 has to come through each digit count unchanged.
  const std::vector<Row> rows = {
      {0, {3, -3, 1, 1250, ND, 1e300}},
      {2, {2.5, -2.5, 1.23, 1250, ND, 1e300}},
      {-2, {0, -0.0, 0, 1300, ND, 1e300}},
  };
  for (const auto& r : rows) {
    std::vector<double> out(6);
    roundToDigits(x.data(), 6, r.digits, out.data());
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], r.expected[i]) << r.digits << " at " << i;
  }
}

}  // namespace vlm::math_kernels_test
