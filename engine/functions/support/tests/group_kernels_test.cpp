#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/functions/support/group_kernels.h"

namespace vlm::group_kernels_test {

using namespace vlm::kernels;

TEST(GroupKernels, IntegralGroupSumsWrapLikeThePlainSum) {
  // Group 0 goes beyond the 64-bit range and wraps (defined, as the plain sum does);
  // group 1 goes beyond and comes back; group 2 holds only a null.
  std::vector<long long> x = {LLONG_MAX, LLONG_MAX, 2, LLONG_MAX, 3, LONG_NULL, -5};
  std::vector<int> group = {0, 1, 0, 1, 0, 2, 1};
  std::vector<long long> sums(3);
  std::vector<INDEX> counts(3);
  groupSum(x.data(), group.data(), 7, 3, sums.data(), counts.data());
  EXPECT_EQ(sums, (std::vector<long long>{LLONG_MIN + 4, -7, 0}));
  EXPECT_EQ(counts, (std::vector<INDEX>{3, 3, 0}));
  // Narrow values add up in 64 bits without wrapping at their own width.
  std::vector<int> small = {INT_MAX, INT_MAX, INT_NULL};
  std::vector<int> one = {0, 0, 0};
  std::vector<long long> sum(1);
  std::vector<INDEX> count(1);
  groupSum(small.data(), one.data(), 3, 1, sum.data(), count.data());
  EXPECT_EQ(sum[0], 2LL * INT_MAX);
  EXPECT_EQ(count[0], 2);
}

}  // namespace vlm::group_kernels_test
