// Rows of an array vector written by position, by range and by append: the flat values
// and the row ends change together, or neither does.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::array_vector_rows_test {

VectorPtr ints(std::vector<int> values) {
  VectorPtr v = Util::createVector(DT_INT, 0, 0);
  EXPECT_TRUE(v->appendInt(values.data(), static_cast<int>(values.size())));
  return v;
}

// An INT array vector of the rows given.
VectorPtr rows(const std::vector<std::vector<int>>& of) {
  VectorPtr av = Util::createArrayVector(DT_INT + DT_ARRAY_BASE, 0, 0, 0, 0);
  for (const auto& row : of) EXPECT_TRUE(av->append(ints(row)));
  return av;
}

// A LONG array vector of the rows given.
VectorPtr longRows(const std::vector<std::vector<int>>& of) {
  VectorPtr av = Util::createArrayVector(DT_LONG + DT_ARRAY_BASE, 0, 0, 0, 0);
  for (const auto& row : of) EXPECT_TRUE(av->append(ints(row)));
  return av;
}

// Whether the row ends end at the number of values (nothing past the last row).
bool whole(const Vector& v) {
  const auto& av = static_cast<const ArrayVector&>(v);
  return av.valueVector().size() == av.rowStart(av.size());
}

TEST(ArrayVectorRows, RowsSetByPositionTakeTheRowsGiven) {
  struct Case {
    const char* name;
    std::vector<int> positions;
    ConstantPtr value;
    const char* after;
  };
  const Case cases[] = {
      {"rows of the same lengths", {2, 0}, rows({{7, 8, 9}, {6}}), "[[6],[2,3],[7,8,9],[]]"},
      {"longer and shorter rows", {1, 2}, rows({{}, {5, 5, 5, 5}}), "[[1],[],[5,5,5,5],[]]"},
      {"a null row filled", {3}, rows({{4, 4}}), "[[1],[2,3],[4,5,6],[4,4]]"},
      {"a position given twice takes its last row", {1, 0, 1}, rows({{9}, {8}, {7, 7, 7}}), "[[8],[7,7,7],[4,5,6],[]]"},
      {"one row for every position", {0, 3}, ints({0, 1}), "[[0,1],[2,3],[4,5,6],[0,1]]"},
      {"a scalar for every position", {2}, Util::createInt(5), "[[1],[2,3],[5],[]]"},
      {"rows of another element type, converted", {0}, longRows({{42}}), "[[42],[2,3],[4,5,6],[]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorPtr av = rows({{1}, {2, 3}, {4, 5, 6}, {}});
    ASSERT_TRUE(av->set(ints(c.positions), c.value));
    EXPECT_EQ(av->getString(), c.after);
    EXPECT_TRUE(whole(*av));
  }
  // A position outside, or rows not one per position, change nothing.
  VectorPtr av = rows({{1}, {2, 3}});
  EXPECT_FALSE(av->set(ints({0, 2}), rows({{5}, {6}})));
  EXPECT_FALSE(av->set(ints({0, 1}), rows({{5}})));
  EXPECT_EQ(av->getString(), "[[1],[2,3]]");
  // Its own rows.
  ASSERT_TRUE(av->set(ints({1, 0}), av));
  EXPECT_EQ(av->getString(), "[[2,3],[1]]");
}

TEST(ArrayVectorRows, FillTakesARangeOfRows) {
  VectorPtr av = rows({{1}, {2, 3}, {4, 5, 6}, {}});
  av->fill(1, 2, rows({{0}, {9, 9}, {8, 8, 8}}), 1);
  EXPECT_EQ(av->getString(), "[[1],[9,9],[8,8,8],[]]");
  av->fill(0, 4, ints({7}));
  EXPECT_EQ(av->getString(), "[[7],[7],[7],[7]]");
  EXPECT_TRUE(whole(*av));
  EXPECT_THROW(av->fill(3, 2, ints({1})), RuntimeException);
  EXPECT_THROW(av->fill(0, 2, rows({{1}}), 0), RuntimeException);
  EXPECT_EQ(av->getString(), "[[7],[7],[7],[7]]");
  // The rows of a table kept in a new order (a sort, a delete) go back into the column.
  VectorPtr column = rows({{1}, {2, 3}, {}, {4, 5, 6}});
  INDEX order[3] = {3, 0, 1};
  column->fill(0, 3, column->getByIndices(order, 3));
  ASSERT_TRUE(column->remove(1));
  EXPECT_EQ(column->getString(), "[[4,5,6],[1],[2,3]]");
  EXPECT_TRUE(whole(*column));
}

// Sets a memory limit for a test and lifts it afterwards.
class ArrayVectorAtTheLimit : public ::testing::Test {
 protected:
  void TearDown() override { memory_budget::setLimit(0); }

  // Runs `change` of `v` with `step` more bytes of room under the limit each time until
  // it goes through; every refusal on the way must leave `v` as it was. Answers the
  // refusals.
  static int retryUntilDone(Vector& v, long long step, const std::function<bool()>& change) {
    const ConstantPtr before = v.getValue();
    for (int refused = 0;; ++refused) {
      memory_budget::setLimit(memory_budget::used() + refused * step);
      try {
        bool ok = change();
        memory_budget::setLimit(0);
        EXPECT_TRUE(ok);
        return refused;
      } catch (const MemoryException&) {
        memory_budget::setLimit(0);
        EXPECT_TRUE(v.equal(before));
        EXPECT_TRUE(whole(v));
      }
    }
  }
};

TEST_F(ArrayVectorAtTheLimit, AnAppendOrAWriteStoppedByTheLimitLeavesRowsAndValuesAsTheyWere) {
  // Rows of many values, so that the values and the row ends each need their own room.
  VectorPtr added = Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0);
  VectorPtr values = Util::createVector(DT_DOUBLE, 200000, 200000);
  for (int i = 0; i < 40000; ++i) ASSERT_TRUE(added->append(values, i, 5));
  VectorPtr grown = Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0);
  ASSERT_TRUE(grown->append(added, 0, 10));
  EXPECT_GT(retryUntilDone(*grown, 16 << 10, [&] { return grown->append(added); }), 1);
  EXPECT_EQ(grown->size(), 40010);
  EXPECT_TRUE(whole(*grown));
  // Ten rows that grow from 5 values to 20,000 each: the values are made anew.
  VectorPtr positions = Util::createVector(DT_INT, 0, 0);
  for (int i = 0; i < 10; ++i) positions->appendInt(&i, 1);
  VectorPtr longer = Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(longer->append(values, 0, 20000));
  EXPECT_GT(retryUntilDone(*grown, 64 << 10, [&] { return grown->set(positions, longer); }), 0);
  EXPECT_EQ(static_cast<ArrayVector&>(*grown).rowLength(9), 20000);
  EXPECT_EQ(static_cast<ArrayVector&>(*grown).rowLength(10), 5);
  EXPECT_TRUE(whole(*grown));
}

}  // namespace vlm::array_vector_rows_test
