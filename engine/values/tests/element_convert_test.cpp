#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "engine/values/element_convert.h"

namespace vlm::element_convert_test {

// The null scan walks blocks of 1024: counts near the largest INT must not overflow the
// block position (it wrapped negative and read before the buffer). Calloc'd pages are
// the shared zero page until written, so the scan costs no memory.
TEST(AnyNullTest, ScansBuffersOfTheLargestCountToTheirLastElement) {
  std::unique_ptr<char, decltype(&std::free)> data(static_cast<char*>(std::calloc(INT_MAX, 1)), &std::free);
  ASSERT_TRUE(data);
  EXPECT_FALSE(anyNull(data.get(), INT_MAX));
  data.get()[INT_MAX - 1] = CHAR_MIN;  // the CHAR null, in the last, partial block
  EXPECT_TRUE(anyNull(data.get(), INT_MAX));
  EXPECT_FALSE(anyNull(data.get(), INT_MAX - 1));
}

// The scan reads nulls from the bits of 32- and 64-bit elements: every value it must
// call null, and the values next to them that it must not, alone and among others at
// every position of a block.
template <class T>
void expectNullsFoundByTheScan(const std::vector<T>& nulls, const std::vector<T>& others) {
  for (T v : nulls) EXPECT_TRUE(isNullValue(v) && nullBit(v) == 1u) << static_cast<double>(v);
  for (T v : others) EXPECT_TRUE(!isNullValue(v) && nullBit(v) == 0u) << static_cast<double>(v);
  std::vector<T> data(1500, T(1));
  for (T v : others) {
    data[700] = v;
    EXPECT_FALSE(anyNull(data.data(), static_cast<int>(data.size())));
  }
  for (T v : nulls)
    for (size_t at : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1499)}) {
      std::vector<T> withNull(data);
      withNull[at] = v;
      EXPECT_TRUE(anyNull(withNull.data(), static_cast<int>(withNull.size()))) << at;
      EXPECT_FALSE(anyNull(withNull.data(), static_cast<int>(at)));
    }
}

TEST(AnyNullTest, FindsTheSentinelAndEveryNaNAndNothingElse) {
  const double dnan = std::numeric_limits<double>::quiet_NaN(), dinf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();
  expectNullsFoundByTheScan<double>({DOUBLE_NULL, dnan, -dnan, std::numeric_limits<double>::signaling_NaN()},
                                    {DBL_MAX, -dinf, dinf, 0.0, -0.0, std::nextafter(DOUBLE_NULL, 0.0), DBL_MIN});
  expectNullsFoundByTheScan<float>({FLOAT_NULL, fnan, -fnan, std::numeric_limits<float>::signaling_NaN()},
                                   {FLT_MAX, -finf, finf, 0.0f, -0.0f, std::nextafter(FLOAT_NULL, 0.0f)});
  expectNullsFoundByTheScan<long long>({LONG_NULL}, {LONG_NULL + 1, -1, 0, LLONG_MAX});
  expectNullsFoundByTheScan<int>({INT_NULL}, {INT_NULL + 1, -1, 0, INT_MAX});
}

}  // namespace vlm::element_convert_test
