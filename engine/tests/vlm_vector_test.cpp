/*
 * Checks VlmVector, a typed growable buffer that can become an engine vector. With numeric
 * elements createVector hands over the memory itself, so it works once and the buffer then takes
 * no more elements. With const char* elements the texts are copied and the call can be repeated.
 * canCreate tells whether a call is still possible, and a refused call leaves the buffer usable.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_support/vlm_vector.h"

namespace vlm::vlm_vector_test {

// Returns an empty text when construction succeeds, so a missing exception shows up as a mismatch.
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
  // A capacity below the size is raised to the size, here from 2 to 5.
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
    // The ULL factor keeps the product out of int range limits: 2^20 * (2^31 - 1) is
    // 2251799812636672 bytes.
    EXPECT_EQ(std::string(e.what()), "Memory allocation failed for size: " + std::to_string((1ULL << 20) * INT_MAX));
  }
}

TEST(VlmVector, PushBackGrowsAndKeepsElements) {
  VlmVector<int128> v(0, 1);
  // The value sits in the upper 64 bits, so growth that moved only half of each element would be
  // noticed. Starting at capacity 1 forces the buffer to grow.
  for (int i = 0; i < 100; ++i) v.push_back(static_cast<int128>(i) << 64);
  EXPECT_EQ(v.size(), 100);
  EXPECT_GE(v.capacity(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(v[i] == static_cast<int128>(i) << 64);
}

}  // namespace vlm::vlm_vector_test

namespace vlm::vlm_vector_test {

TEST(VlmVector, HandsItsBufferToOneEngineVector) {
  VlmVector<long long> buffer(0, 2);
  for (long long v : {5LL, -7LL, LONG_NULL}) buffer.push_back(v);
  buffer.setContainNull(true);
  // Taken after the last push_back, because the third element outgrows capacity 2 and may move the
  // buffer.
  long long* raw = buffer.data();
  VectorPtr vec = buffer.createVector(DT_TIMESTAMP, 0);
  ASSERT_TRUE(vec);
  EXPECT_EQ(vec->getType(), DT_TIMESTAMP);
  EXPECT_EQ(vec->size(), 3);
  EXPECT_EQ(vec->getDataArray(), raw);  // no copy
  EXPECT_EQ(vec->getLong(1), -7);
  EXPECT_TRUE(vec->isNull(2));
  EXPECT_FALSE(buffer.canCreate());
  try {
    buffer.createVector(DT_LONG, 0);
    FAIL() << "a second createVector must throw";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(std::string(e.what()), "LONG's createVector can only be called once.");
  }
  EXPECT_THROW(buffer.push_back(1), RuntimeException);
}

TEST(VlmVector, DecimalScaleAndTextTypes) {
  VlmVector<int128> decimals(2, 2);
  decimals[0] = 12345;
  decimals[1] = -1;
  VectorPtr vec = decimals.createVector(DT_DECIMAL128, 4);
  ASSERT_TRUE(vec);
  EXPECT_EQ(vec->getScale(), 4);
  // Scale 4 puts the point before the last four digits of 12345.
  EXPECT_EQ(vec->getString(0), "1.2345");

  // texts are copied, so the buffer may make further vectors
  VlmVector<const char*> names(0, 4);
  names.push_back("AAPL");
  names.push_back("MSFT");
  for (int type : {DT_SYMBOL, DT_STRING}) {
    VectorPtr texts = names.createVector(type, 0);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->getType(), type);
    EXPECT_EQ(texts->size(), 2);
    EXPECT_EQ(texts->getString(1), "MSFT");
  }
  EXPECT_TRUE(names.canCreate());
}

TEST(VlmVector, ElementsThatDoNotFitTheTypeAreRefused) {
  VlmVector<long long> longs(1, 1);
  // The elements take 8 bytes and an INT takes 4, so the memory cannot be handed over as it is.
  EXPECT_THROW(longs.createVector(DT_INT, 0), RuntimeException);
  EXPECT_THROW(longs.createVector(DT_STRING, 0), RuntimeException);
  EXPECT_TRUE(longs.canCreate());  // the buffer stays with the typed buffer
}

}  // namespace vlm::vlm_vector_test
