// The per-thread pool behind the small number scalars: freed blocks are reused, a
// thread keeps a bounded number of them, blocks may be freed on another thread, and
// larger scalar classes do not use the pool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine/values/scalar_pool.h"
#include "engine/values/string_scalar.h"

namespace vlm::scalar_pool_test {

class ScalarPool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!scalar_pool::kPooling) GTEST_SKIP() << "blocks are not pooled under the address sanitizer";
  }
};

TEST_F(ScalarPool, AFreedScalarsBlockIsReusedAndKeepsNoOldValue) {
  ConstantPtr first = Util::createLong(7);
  const void* block = first.get();
  first.clear();
  ConstantPtr second = Util::createDouble(2.5);  // another class of the same size
  EXPECT_EQ(static_cast<const void*>(second.get()), block);
  EXPECT_EQ(second->getType(), DT_DOUBLE);
  EXPECT_EQ(second->getDouble(), 2.5);
  ConstantPtr date = new Date(2024, 1, 2);        // temporal scalars share the pool
  EXPECT_EQ(date->getString(), "2024.01.02");
}

TEST_F(ScalarPool, AThreadKeepsABoundedNumberOfFreedBlocks) {
  {
    std::vector<ConstantPtr> many;
    for (int i = 0; i < scalar_pool::kMaxFreeBlocks + 100; ++i) many.push_back(Util::createInt(i));
    for (int i = 0; i < scalar_pool::kMaxFreeBlocks + 100; ++i) ASSERT_EQ(many[i]->getInt(), i);
  }
  EXPECT_EQ(scalar_pool::freeBlocksOfThisThread(), scalar_pool::kMaxFreeBlocks);
}

TEST_F(ScalarPool, LargerScalarsBypassThePool) {
  ConstantPtr warm = Util::createInt(1);  // leaves at least one block on the list
  warm.clear();
  int before = scalar_pool::freeBlocksOfThisThread();
  ConstantPtr named = new EnumInt("RANGE", 2);  // carries its name: larger than a block
  named.clear();
  EXPECT_EQ(scalar_pool::freeBlocksOfThisThread(), before);
}

TEST_F(ScalarPool, TextScalarsReuseTheirOwnBlocks) {
  ConstantPtr first = Util::createString("h:S0001");
  const void* block = first.get();
  first.clear();
  int numbers = scalar_pool::freeBlocksOfThisThread();
  ConstantPtr symbol = new String(DT_SYMBOL, "a text too long to be kept inside the object");
  EXPECT_EQ(static_cast<const void*>(symbol.get()), block);
  EXPECT_EQ(symbol->getString(), "a text too long to be kept inside the object");
  EXPECT_EQ(symbol->getType(), DT_SYMBOL);
  EXPECT_EQ(scalar_pool::freeBlocksOfThisThread(), numbers);  // the number blocks are not theirs
  std::thread other([&] { symbol.clear(); });  // dropped on a thread that did not make it
  other.join();
  ConstantPtr next = Util::createString("x");
  EXPECT_EQ(next->getString(), "x");
}

TEST_F(ScalarPool, ScalarsMadeOnOneThreadMayBeDroppedOnAnother) {
  std::vector<ConstantPtr> made;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) made.push_back(Util::createInt(i));
  });
  producer.join();  // the producer's own list is returned when it ends
  int keptByConsumer = -1;
  std::thread consumer([&] {
    int before = scalar_pool::freeBlocksOfThisThread();
    long long sum = 0;
    for (const ConstantPtr& v : made) sum += v->getInt();
    made.clear();
    EXPECT_EQ(sum, 999 * 1000 / 2);
    keptByConsumer = scalar_pool::freeBlocksOfThisThread() - before;
    ConstantPtr reused = Util::createInt(5);  // served from the blocks it was given
    EXPECT_EQ(scalar_pool::freeBlocksOfThisThread() - before, 999);
  });
  consumer.join();
  EXPECT_EQ(keptByConsumer, 1000);
}

}  // namespace vlm::scalar_pool_test
