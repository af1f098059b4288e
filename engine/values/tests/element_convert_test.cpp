#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>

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

}  // namespace vlm::element_convert_test
