#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "engine/ops/value_range.h"

namespace vlm::ops {
namespace value_range_test {

// Against a plain loop, for arrays of every length up to a few vector widths past a
// round number, with nulls, the type's extremes and nothing but nulls.
template <class T>
void checkAgainstPlainLoop() {
  std::mt19937_64 random(7);
  const T null = std::numeric_limits<T>::min();
  for (int shape = 0; shape < 5; ++shape) {
    for (INDEX n : {0, 1, 3, 7, 8, 9, 31, 33, 1023, 1025}) {
      std::vector<T> v(static_cast<size_t>(n));
      for (T& x : v) {
        x = static_cast<T>(random());
        if (shape == 1 && random() % 3 == 0) x = null;
        if (shape == 2) x = null;
        if (shape == 3) x = random() % 2 ? std::numeric_limits<T>::max() : static_cast<T>(null + 1);
        if (shape == 4) x = static_cast<T>(random() % 5) - 2;
      }
      if (shape == 1 && n > 0) v.back() = null;
      T lo = std::numeric_limits<T>::max(), hi = null;
      bool hasNull = false;
      for (T x : v) {
        if (x == null) hasNull = true;
        else lo = std::min(lo, x), hi = std::max(hi, x);
      }
      const ValueRange<T> r = valueRange(v.data(), n);
      EXPECT_EQ(r.hasNull, hasNull) << "shape " << shape << ", " << n << " values";
      EXPECT_EQ(r.empty(), lo > hi) << "shape " << shape << ", " << n << " values";
      if (lo <= hi) {
        EXPECT_EQ(r.lo, lo) << "shape " << shape << ", " << n << " values";
        EXPECT_EQ(r.hi, hi) << "shape " << shape << ", " << n << " values";
      }
    }
  }
}

TEST(ValueRange, MatchesAPlainLoop) {
  checkAgainstPlainLoop<int>();
  checkAgainstPlainLoop<long long>();
}

}  // namespace value_range_test
}  // namespace vlm::ops
