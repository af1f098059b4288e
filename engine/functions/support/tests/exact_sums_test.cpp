#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

#include "engine/functions/support/exact_sums.h"

namespace vlm::exact_sums_test {

using kernels::roundedQuotient;
using kernels::WideSum;

constexpr __int128 kOne = 1;

struct QuotientCase {
  __int128 num, den;
  double expected;
  const char* label;
};

// Quotients whose nearest double a division of the rounded operands misses: halfway
// cases (ties go to the even mantissa), sums past 2^53 and 2^64, divisors past 2^64.
TEST(ExactSums, AQuotientIsRoundedOnceToTheNearestDouble) {
  const double two54 = std::ldexp(1.0, 54);
  const QuotientCase cases[] = {
      {7, 2, 3.5, "small"},
      {-7, 2, -3.5, "negative numerator"},
      {7, -2, -3.5, "negative divisor"},
      {0, 5, 0.0, "zero"},
      {(kOne << 54) + 2, 1, two54, "a tie goes down to the even mantissa"},
      {(kOne << 54) + 6, 1, two54 + 8, "a tie goes up to the even mantissa"},
      {(kOne << 54) + 3, 1, two54 + 4, "above a tie"},
      {(kOne << 54) + 5, 1, two54 + 4, "below a tie"},
      // (2^62 + 1 - 2^62 + 1) / 3 as cumavg of [2^62 + 1, -2^62, 1] ends.
      {2, 3, 2.0 / 3, "a small exact sum of huge values"},
      // 3 * (2^61 + 1) / 3 would come out as 2^61 from the rounded sum 3 * 2^61.
      {3 * ((kOne << 61) + 1), 3, std::ldexp(1.0, 61), "a sum past 2^53 divided back"},
      {(kOne << 100) + 1, 2, std::ldexp(1.0, 99), "a sum past 2^64"},
      {(kOne << 120) * 3 + 7, (kOne << 70) * 3, std::ldexp(1.0, 50), "a divisor past 2^64"},
      // The double nearest to (2^54 + 2) / 2^1 = 2^53 + 1 is a tie: 2^53 (even).
      {(kOne << 54) + 2, 2, std::ldexp(1.0, 53), "a tie after a division"},
      {(kOne << 54) + 6, 2, std::ldexp(1.0, 53) + 4, "a tie after a division, rounded up"},
      {(kOne << 54) + 7, 2, std::ldexp(1.0, 53) + 4, "just above a tie after a division"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundedQuotient(c.num, c.den), c.expected) << c.label;
}

// Sums of products of two 64-bit integers go past 128 bits and come back.
TEST(ExactSums, AWideSumHoldsProductsPast128BitsExactly) {
  const __int128 big = static_cast<__int128>(INT64_MAX) * INT64_MAX;  // just under 2^126
  WideSum s;
  for (int i = 0; i < 8; ++i) s.add(big);  // about 2^129
  EXPECT_FALSE(s.narrow());
  EXPECT_EQ(kernels::toDouble(s), std::ldexp(static_cast<double>(big), 3));
  EXPECT_EQ(roundedQuotient(s, big), 8.0);
  s.add(3);
  EXPECT_EQ(roundedQuotient(s, 8), static_cast<double>(big));
  for (int i = 0; i < 8; ++i) s.subtract(big);
  EXPECT_TRUE(s.narrow());
  EXPECT_EQ(kernels::toDouble(s), 3.0);
  for (int i = 0; i < 8; ++i) s.subtract(big);  // about -2^129
  EXPECT_FALSE(s.narrow());
  EXPECT_EQ(roundedQuotient(s, -big), 8.0);
  EXPECT_EQ(roundedQuotient(s, 8), -static_cast<double>(big));
}

// n * sxy - sx * sy against 256-bit arithmetic, for sums as large as 2^31 values of 64
// bits make them, of either sign, and at the edges of the limbs.
TEST(ExactSums, CentredProductsAreExactForEverySizeOfSums) {
  using boost::multiprecision::int256_t;
  const auto wide = [](const WideSum& v) { return int256_t(v.high) * (int256_t(1) << 128) + int256_t(v.low); };
  std::mt19937_64 random(20261217);
  const auto bits = [&](int width) {  // a value of up to `width` bits, of either sign
    const int used = static_cast<int>(random() % static_cast<unsigned>(width + 1));
    __int128 v = (static_cast<__int128>(random()) << 64) | random();
    v = used >= 127 ? v : v & ((kOne << used) - 1);
    return random() & 1 ? -v : v;
  };
  const __int128 edges[] = {0, 1, -1, INT64_MAX, INT64_MIN, kOne << 64, -(kOne << 64), (kOne << 94) - 1, -(kOne << 94)};
  for (int run = 0; run < 20000; ++run) {
    const INDEX n = run % 7 == 0 ? INDEX{2147483647} : static_cast<INDEX>(random() % 2147483647) + 1;
    const __int128 sx = run % 5 == 0 ? edges[random() % 9] : bits(94);
    const __int128 sy = run % 3 == 0 ? sx : bits(94);
    WideSum sxy;
    for (int k = 0; k < 4; ++k) sxy.add(bits(126));
    if (run % 2) {
      WideSum huge;  // up to 2^157, as 2^31 products of 2^126 make
      huge.low = static_cast<unsigned __int128>(bits(127));
      huge.high = static_cast<long long>(bits(29));
      sxy.add(huge);
    }
    const WideSum got = kernels::centredProducts(n, sx, sy, sxy);
    ASSERT_EQ(wide(got), int256_t(n) * wide(sxy) - int256_t(sx) * int256_t(sy)) << run;
  }
}

}  // namespace vlm::exact_sums_test
