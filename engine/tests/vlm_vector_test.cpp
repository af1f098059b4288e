#include <gtest/gtest.h>

#include <string>

#include "engine_support/vlm_vector.h"

namespace vlm::vlm_vector_test {

std::string messageOf(INDEX size, INDEX capacity) {
  try {
    VlmVector<long long> v(size, capacity);
  } catch (const RuntimeException& e) {
    return e.what();
  }
  return "";
}

struct Huge {
  char bytes[1 << 20];
};

TEST(VlmVector, ConstructionRulesAndMessages) {
  EXPECT_EQ(messageOf(0, 0), "can't create empty VlmVector.");
  EXPECT_EQ(messageOf(0, -3), "can't create empty VlmVector.");
  EXPECT_EQ(messageOf(-1, 4), "VlmVector size can't be negative: -1");
  VlmVector<long long> raised(5, 2);
  EXPECT_EQ(raised.size(), 5);
  EXPECT_EQ(raised.capacity(), 5);
  EXPECT_TRUE(raised.canCreate());
}

TEST(VlmVector, AllocationFailureNamesTheByteCount) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of failing them";
#endif
  // 2^31 - 1 elements of 1 MiB can never be had
  try {
    VlmVector<Huge> v(0, INT_MAX);
    FAIL() << "allocation should fail";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(std::string(e.what()), "Memory allocation failed for size: " + std::to_string((1ULL << 20) * INT_MAX));
  }
}

TEST(VlmVector, PushBackGrowsAndKeepsElements) {
  VlmVector<int128> v(0, 1);
  for (int i = 0; i < 100; ++i) v.push_back(static_cast<int128>(i) << 64);
  EXPECT_EQ(v.size(), 100);
  EXPECT_GE(v.capacity(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(v[i] == static_cast<int128>(i) << 64);
}

}  // namespace vlm::vlm_vector_test
