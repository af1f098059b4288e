// Writes of elements in place weighed before the first: done whole, or refused by the
// memory limit with nothing changed.
#include "engine/values/weighed_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine_support/counted_text.h"

namespace vlm::weighed_write_test {

// Sets a limit for one test and lifts it afterwards, whatever the test did.
class WeighedWrite : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }
};

// 100 texts of 1000 bytes at the even positions, nulls at the odd ones.
VectorPtr longTextsAndNulls() {
  VectorPtr texts(Util::createVector(DT_STRING, 200));
  for (INDEX i = 0; i < 200; i += 2) texts->setString(i, std::string(1000, static_cast<char>('a' + i % 26)));
  return texts;
}

std::vector<std::string> textsOf(const Vector& v) {
  std::vector<std::string> out;
  for (INDEX i = 0; i < v.size(); ++i) out.push_back(v.getString(i));
  return out;
}

TEST_F(WeighedWrite, ATextWeighsItsBufferUnlessItFitsTheOneItReplaces) {
  VectorPtr texts = longTextsAndNulls();
  std::vector<INDEX> odd, even;
  for (INDEX i = 0; i < 200; i += 2) {
    even.push_back(i);
    odd.push_back(i + 1);
  }
  // Into the nulls: a buffer each; over texts as long: none.
  EXPECT_EQ(weighed_write::elementBytes(*texts, odd.data(), *texts, even.data(), 100),
            100 * memory_budget::heapBlockBytes(1001));
  std::vector<INDEX> shifted(even.begin() + 1, even.end());
  EXPECT_EQ(weighed_write::elementBytes(*texts, even.data(), *texts, shifted.data(), 99), 0);
  // Numbers and short texts take no room.
  VectorPtr numbers(Util::createVector(DT_DOUBLE, 200));
  EXPECT_EQ(weighed_write::elementBytes(*numbers, nullptr, *numbers, odd.data(), 100), 0);
}

TEST_F(WeighedWrite, WritesTheLimitHasNoRoomForAreRefusedWithNothingChanged) {
  VectorPtr texts = longTextsAndNulls();
  const std::vector<std::string> before = textsOf(*texts);
  std::vector<INDEX> odd, even;
  for (INDEX i = 0; i < 200; i += 2) {
    even.push_back(i);
    odd.push_back(i + 1);
  }
  // Room for half the copies: a write one by one would stop half way.
  memory_budget::setLimit(memory_budget::used() + 50 * memory_budget::heapBlockBytes(1001));
  EXPECT_THROW(weighed_write::writeElements(*texts, odd.data(), *texts, even.data(), 100), MemoryException);
  EXPECT_EQ(textsOf(*texts), before);
  EXPECT_THROW(texts->replaceNull(Util::createString(std::string(1000, 'n'))), MemoryException);
  EXPECT_EQ(textsOf(*texts), before);
  // A short fill takes no room.
  texts->replaceNull(Util::createString("short"));
  EXPECT_EQ(texts->getString(1), "short");
  memory_budget::setLimit(0);
  VectorPtr again = longTextsAndNulls();
  ASSERT_TRUE(weighed_write::writeElements(*again, odd.data(), *again, even.data(), 100));
  for (INDEX i = 0; i < 200; i += 2) EXPECT_EQ(again->getString(i + 1), again->getString(i));
}

TEST_F(WeighedWrite, AnArrayVectorTakesItsRowsInOneRebuild) {
  SessionPtr session = VelmoraLib::createSession();
  ConstantPtr rows = session->run("arrayVector(2 2 5 5, 1 2 3 4 5)");
  auto& target = static_cast<Vector&>(*rows);
  const INDEX to[] = {1, 3}, from[] = {0, 2};
  ASSERT_TRUE(weighed_write::writeElements(target, to, target, from, 2));
  EXPECT_EQ(target.getString(), "[[1,2],[1,2],[3,4,5],[3,4,5]]");
}

}  // namespace vlm::weighed_write_test
