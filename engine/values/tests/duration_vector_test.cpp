// DURATION vectors: elements are durations of any unit, stored packed, read back as
// Duration scalars.
#include <gtest/gtest.h>

#include <climits>

#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"

namespace vlm::duration_vector_test {

// Appends one scalar at a time, so each element brings its own unit and one vector can mix them.
VectorPtr durations(std::initializer_list<std::pair<int, int>> items) {  // (count, unit)
  VectorPtr v = Util::createVector(DT_DURATION, 0, 0);
  for (auto [count, unit] : items) EXPECT_TRUE(v->append(Util::createDuration(count, unit)));
  return v;
}

TEST(DurationVector, ElementsKeepTheirUnitAndCount) {
  // A count of INT_MIN means null whatever the unit, and prints as nothing between the commas.
  // INT_MAX is an ordinary count and must survive the packing unchanged.
  VectorPtr v = durations({{5, text::DU_M}, {-3, text::DU_D}, {INT_MIN, text::DU_S}, {INT_MAX, text::DU_B}});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getType(), DT_DURATION);
  EXPECT_EQ(v->getString(), "[5m,-3d,," + std::to_string(INT_MAX) + "B]");
  ConstantPtr second = v->get(1);
  ASSERT_EQ(second->getType(), DT_DURATION);
  EXPECT_EQ(static_cast<const Duration&>(*second).getUnit(), text::DU_D);
  EXPECT_EQ(static_cast<const Duration&>(*second).getCount(), -3);
  EXPECT_TRUE(v->isNull(2));
  EXPECT_TRUE(v->get(2)->isNull());
  EXPECT_TRUE(v->hasNull());
  // Writes take durations and nulls only.
  EXPECT_TRUE(v->set(0, Util::createDuration(7, text::DU_NS)));
  EXPECT_EQ(v->getString(0), "7ns");
  // No conversion is tried: a plain number has no unit, and even a text that reads like a duration
  // is refused.
  EXPECT_FALSE(v->set(0, Util::createLong(7)));
  EXPECT_FALSE(v->append(Util::createString("1m")));
  // An untyped null is accepted and stored as a null duration.
  EXPECT_TRUE(v->set(3, Util::createNullConstant(DT_VOID)));
  EXPECT_TRUE(v->isNull(3));
}

TEST(DurationVector, CopiesSlicesAndSearchesKeepDurations) {
  VectorPtr v = durations({{1, text::DU_H}, {2, text::DU_M}, {1, text::DU_H}});
  VectorPtr sub = v->getSubVector(1, 2);
  EXPECT_EQ(sub->getType(), DT_DURATION);
  EXPECT_EQ(sub->getString(), "[2m,1H]");
  // The picks follow the order of the indices, and both 1H elements keep their unit.
  INDEX at[] = {2, 0};
  EXPECT_EQ(v->getByIndices(at, 2)->getString(), "[1H,1H]");
  EXPECT_EQ(v->getValue()->getString(), v->getString());
  EXPECT_EQ(v->find(Util::createDuration(2, text::DU_M)), 1);
  EXPECT_EQ(v->compare(0, Util::createDuration(1, text::DU_H)), 0);
  // Element 1 is 2m, which sorts below 3m; both sides have the same unit, so the counts decide.
  EXPECT_LT(v->compare(1, Util::createDuration(3, text::DU_M)), 0);
}

}  // namespace vlm::duration_vector_test
