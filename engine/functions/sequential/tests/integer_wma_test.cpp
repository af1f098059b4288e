// The linearly weighted average of LONG values is the exact weighted sum over the sum of
// the weights, rounded once, wherever values too large for 64-bit sums enter and leave
// the windows (at the edges of the blocks the kernel steps, and between its steps).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "engine/functions/sequential/moving_steps.h"
#include "engine/functions/support/exact_sums.h"

namespace vlm::sequential::integer_wma_test {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each row's average from its window's exact weighted sum (null unless the whole
// window is non-null).
std::vector<double> reference(const std::vector<long long>& x, INDEX window) {
  const INDEX n = static_cast<INDEX>(x.size());
  const long long denominator = static_cast<long long>(window) * (window + 1) / 2;
  std::vector<double> out(static_cast<size_t>(n), DOUBLE_NULL);
  for (INDEX i = window - 1; i < n; ++i) {
    __int128 sum = 0;
    bool full = true;
    for (INDEX k = 0; k < window && full; ++k) {
      const long long v = x[static_cast<size_t>(i - k)];
      full = v != LONG_NULL;
      sum += static_cast<__int128>(window - k) * v;
    }
    if (full) out[static_cast<size_t>(i)] = kernels::roundedQuotient(sum, denominator);
  }
  return out;
}

// Values near 1e15 with nulls and a null stretch, and among them values on either side
// of the largest value whose weighted sums stay within 2^62 for this window, and values
// near the LONG limits, placed beside the edges of blocks of 256 rows.
std::vector<long long> series(INDEX n, INDEX window, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<long long> x(static_cast<size_t>(n));
  for (auto& v : x) v = rng() % 50 == 0 ? LONG_NULL : 1'000'000'000'000'000LL + static_cast<long long>(rng() % (1LL << 46));
  for (INDEX i = 900; i < 900 + window / 2 + 3 && i < n; ++i) x[static_cast<size_t>(i)] = LONG_NULL;
  const long long bound = static_cast<long long>((1ULL << 62) / (static_cast<unsigned long long>(window) * (window + 1) / 2));
  const long long large[] = {bound, -bound, bound + 1, -bound - 1, LLONG_MAX, LLONG_MIN + 1, LLONG_MAX - 12345};
  for (INDEX at : {INDEX(255), INDEX(256), INDEX(1300), INDEX(1535), INDEX(2047), INDEX(2048 + 3 * window), INDEX(3000)}) {
    if (at >= n) continue;
    x[static_cast<size_t>(at)] = large[rng() % 7];
    if (rng() % 2) x[static_cast<size_t>(at + 1 < n ? at + 1 : at)] = large[rng() % 7];
  }
  // A stretch of values at the bound, whose sums reach 2^62 itself.
  for (INDEX i = 3500; i < 3500 + 2 * window && i < n; ++i) x[static_cast<size_t>(i)] = i % 3 ? bound : -bound;
  return x;
}

TEST(IntegerWma, ExactWhereLargeValuesComeAndGoAndSteppedInPieces) {
  const INDEX n = 5000;
  for (INDEX window : {1, 2, 3, 20, 257, 1000}) {
    const std::vector<long long> x = series(n, window, static_cast<unsigned>(window));
    const std::vector<double> expected = reference(x, window);
    std::vector<double> whole(static_cast<size_t>(n));
    WmaState<long long> state(window);
    wmaStep(state, x.data(), n, window, whole.data());
    for (INDEX i = 0; i < n; ++i)
      ASSERT_TRUE(sameBits(whole[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]))
          << "window " << window << ", row " << i << ": " << whole[static_cast<size_t>(i)] << " for "
          << expected[static_cast<size_t>(i)];
    // Steps of every length, down to single rows, carry the sums and the last large
    // value's position from step to step.
    std::mt19937 lengths(window);
    std::vector<double> stepped(static_cast<size_t>(n));
    WmaState<long long> pieces(window);
    for (INDEX start = 0; start < n;) {
      const INDEX length = std::min<INDEX>(n - start, lengths() % 3 == 0 ? 1 : 1 + static_cast<INDEX>(lengths() % 700));
      wmaStep(pieces, x.data() + start, length, window, stepped.data() + start);
      start += length;
    }
    for (INDEX i = 0; i < n; ++i)
      ASSERT_TRUE(sameBits(stepped[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]))
          << "window " << window << ", stepped, row " << i;
  }
}

}  // namespace vlm::sequential::integer_wma_test
