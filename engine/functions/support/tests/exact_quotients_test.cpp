#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/functions/support/exact_quotients.h"
#include "engine/functions/support/exact_sums.h"

namespace vlm::exact_quotients_test {

using kernels::ExactSum;
using kernels::QuotientWriter;
using kernels::exact_sums_detail::roundedQuotientWide;
using U128 = unsigned __int128;

constexpr __int128 kOne = 1;

// The quotient by the exact long division, or the null for a count of 0.
double reference(__int128 num, long long den) { return den == 0 ? DOUBLE_NULL : roundedQuotientWide(num, den); }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sums and counts where the quotient of doubles and its check meet their fallbacks:
// quotients a hair off a tie and on ties, on powers of two and fractions of a spacing
// beside them (the spacing of the doubles below a power of two is half the one above),
// sums on either side of 2^53 and 2^64 and past 2^100, counts up to 2^40 and counts of
// 0, and running means of values near 1e15.
struct Cases {
  std::mt19937_64 rng;
  explicit Cases(unsigned long long seed) : rng(seed) {}
  U128 bits(int n) { return n == 0 ? 0 : ((static_cast<U128>(rng()) << 64) | rng()) >> (128 - n); }
  long long fixedCount = 0;  // where set, every count
  long long count() {
    if (fixedCount > 0) return fixedCount;
    if (rng() % 64 == 0) return 0;
    const long long d = static_cast<long long>(rng() >> (63 - rng() % 41));
    return d > 0 ? d : 1;
  }
  __int128 signs(__int128 v) { return rng() & 1 ? -v : v; }
  void next(__int128& num, long long& den) {
    den = count();
    const long long d = den > 0 ? den : 1;
    const long long near = static_cast<long long>(rng() % 7) - 3;
    switch (rng() % 7) {
      case 0:  // any size
        num = signs(static_cast<__int128>(bits(1 + static_cast<int>(rng() % 126))));
        break;
      case 1: {  // (m + 1/2) units of 2^e: a tie, and its neighbours
        const long long m = (1LL << 52) + static_cast<long long>(rng() >> 12);
        const int e = static_cast<int>(rng() % 30) - 20;
        const __int128 twice = static_cast<__int128>(2 * m + 1) * d;  // 2 * num * 2^-e
        num = signs((e >= 1 ? twice << (e - 1) : twice >> (1 - e)) + near);
        break;
      }
      case 2: {  // a power of two, and a fraction of the spacing above it away either side
        const int k = static_cast<int>(rng() % 70);
        const double fractions[] = {0, 0.2, 0.26, 0.3, 0.49, 0.5, 0.51, 0.74, 0.76, 1.1};
        const double away = std::ldexp(fractions[rng() % 10], k - 52) * static_cast<double>(d);
        num = signs((kOne << k) * d + (rng() & 1 ? -1 : 1) * static_cast<__int128>(away) + near);
        break;
      }
      case 3:  // around 2^53 and 2^64
        num = signs((kOne << (rng() & 1 ? 53 : 64)) + near * static_cast<long long>(rng() % 1000));
        break;
      case 4:  // past 2^100, where the quick path gives up
        num = signs((kOne << (100 + rng() % 26)) + static_cast<__int128>(bits(64)));
        break;
      case 5:  // an exact quotient
        num = signs(static_cast<__int128>(rng() >> 11) * d);
        break;
      default:  // the running mean of values near 1e15
        num = signs(static_cast<__int128>(1e15 * (1 + static_cast<double>(rng() % 1000) / 1e4)) * d +
                    static_cast<long long>(rng() >> 20));
    }
  }
};

TEST(ExactQuotients, ABlockOfQuotientsIsEachRoundedOnce) {
  Cases cases(17);
  for (int round = 0; round < 40; ++round) {
    std::vector<long long> high(1000), den(1000);
    std::vector<unsigned long long> low(1000);
    std::vector<__int128> num(1000);
    for (size_t i = 0; i < num.size(); ++i) {
      cases.next(num[i], den[i]);
      high[i] = static_cast<long long>(num[i] >> 64);
      low[i] = static_cast<unsigned long long>(num[i]);
    }
    std::vector<double> out(num.size());
    const INDEX n = 1000 - round;  // blocks whose tails are not a multiple of four
    kernels::roundedQuotients(high.data(), low.data(), den.data(), n, out.data());
    for (INDEX i = 0; i < n; ++i)
      ASSERT_TRUE(sameBits(out[i], reference(num[i], den[i])))
          << "row " << i << ": " << static_cast<double>(num[i]) << " / " << den[i];
  }
}

// Sums within 2^62 over one count below 2^40 (a window's weighted sums), nulls among
// them.
TEST(ExactQuotients, QuotientsOverACommonCountAreEachRoundedOnce) {
  Cases cases(23);
  std::mt19937_64 rng(4);
  for (int round = 0; round < 60; ++round) {
    const long long edges[] = {1, 2, 3, 210, (1LL << 40) - 1, 1LL << 39};
    const long long den = round < 6 ? edges[round] : 1 + static_cast<long long>(rng() >> (24 + rng() % 40));
    cases.fixedCount = den;
    const INDEX n = 1000 - round;  // blocks whose tails are not a multiple of four
    std::vector<long long> num(static_cast<size_t>(n));
    for (auto& v : num) {
      __int128 candidate;
      long long ignored;
      do cases.next(candidate, ignored);
      while (candidate > (kOne << 62) || candidate < -(kOne << 62));
      v = rng() % 10 == 0 ? LONG_NULL : static_cast<long long>(candidate);
    }
    num[0] = 1LL << 62;
    num[1] = -(1LL << 62);
    num[2] = 0;
    std::vector<double> out(static_cast<size_t>(n));
    kernels::roundedQuotients(num.data(), den, n, out.data());
    for (INDEX i = 0; i < n; ++i) {
      const long long v = num[static_cast<size_t>(i)];
      ASSERT_TRUE(sameBits(out[static_cast<size_t>(i)], v == LONG_NULL ? DOUBLE_NULL : reference(v, den)))
          << "row " << i << ": " << v << " / " << den;
    }
  }
}

// Rows of sums within 2^53 (one division, written at once), beyond it (collected) and
// nulls, in runs of every length, come out in their rows.
TEST(ExactQuotients, AWriterPutsEveryRowInItsPlace) {
  Cases cases(29);
  std::mt19937_64 runs(3);
  for (int round = 0; round < 20; ++round) {
    const INDEX n = 3000;
    std::vector<double> out(n, 0.0), expected(n);
    QuotientWriter writer(out.data());
    for (INDEX i = 0; i < n;) {
      const int kind = static_cast<int>(runs() % 3), length = 1 + static_cast<int>(runs() % 300);
      for (int k = 0; k < length && i < n; ++k, ++i) {
        __int128 num;
        long long den;
        cases.next(num, den);
        if (kind == 0) num = num % (kOne << 50);
        if (kind == 2 || den == 0) {
          writer.putNull(i);
          expected[i] = DOUBLE_NULL;
          continue;
        }
        // The sum as a kernel makes it, added a piece of 64 bits at a time (where it fits
        // them, it stays within them), or put beyond them at once.
        ExactSum sum;
        const __int128 piece = kOne << 62;
        if (num > -16 * piece && num < 16 * piece && runs() & 1) {
          for (__int128 rest = num; rest != 0;) {
            const __int128 part = rest > piece ? piece : rest < -piece ? -piece : rest;
            sum.add(static_cast<long long>(part));
            rest -= part;
          }
        } else {
          sum.addWide(num);
        }
        ASSERT_EQ(sum.value(), num);
        if (den <= INT32_MAX && runs() & 1) writer.put(i, sum, static_cast<INDEX>(den));  // a count of rows
        else writer.put(i, sum, den);
        expected[i] = reference(num, den);
      }
    }
    writer.finish();
    for (INDEX i = 0; i < n; ++i) ASSERT_TRUE(sameBits(out[i], expected[i])) << "row " << i;
  }
}

// An exact sum holds any sequence of additions and subtractions of 64-bit values, as
// 64 bits and beyond them, across the overflows of the 64 bits either way.
TEST(ExactQuotients, AnExactSumMovesWhatOverflowsBeyond64Bits) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200; ++round) {
    ExactSum sum;
    __int128 expected = 0;
    const long long bias = static_cast<long long>(rng() >> 1) * (round % 2 ? 1 : -1);
    for (int i = 0; i < 500; ++i) {
      const long long v = rng() % 4 == 0 ? static_cast<long long>(rng()) : bias - static_cast<long long>(rng() % 1000);
      if (rng() % 3 == 0) {
        sum.subtract(v);
        expected -= v;
      } else {
        sum.add(v);
        expected += v;
      }
      ASSERT_EQ(sum.value(), expected) << "round " << round << ", step " << i;
    }
  }
  ExactSum edge;
  edge.add(INT64_MAX);
  edge.add(1);
  edge.subtract(INT64_MIN);
  EXPECT_EQ(edge.value(), static_cast<__int128>(INT64_MAX) + 1 - static_cast<__int128>(INT64_MIN));
}

TEST(ExactQuotients, ASumPast64BitsConvertsToTheNearestDouble) {
  Cases cases(11);
  for (int i = 0; i < 200000; ++i) {
    __int128 v = static_cast<__int128>(cases.bits(1 + i % 127));
    if (i % 3 == 0) v = (v >> 60 << 60) + (i % 7) - 3;  // beside round values, where ties are
    v = cases.signs(v);
    ASSERT_TRUE(sameBits(kernels::nearestDouble(v), static_cast<double>(v))) << static_cast<double>(v);
  }
  const __int128 largest = static_cast<__int128>(~static_cast<U128>(0) >> 1);
  for (__int128 v : {largest, -largest, -largest - 1, kOne << 64, (kOne << 64) - 1, kOne << 63, -(kOne << 63) - 1})
    EXPECT_TRUE(sameBits(kernels::nearestDouble(v), static_cast<double>(v)));
}

}  // namespace vlm::exact_quotients_test
