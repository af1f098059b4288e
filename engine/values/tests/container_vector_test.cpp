/*
 * Checks the vectors that hold or borrow other values: a list of arbitrary objects, a vector whose
 * elements are rows, and a window onto another vector. The list shares the objects put into it,
 * the row vector keeps one flat value vector plus a vector of row ends, and the window reads and
 * writes its source's memory. The tests therefore compare pointers where sharing matters and text
 * where contents matter. Many steps build on the state left by the step before, so reordering them
 * changes the expected results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/util/util.h"
#include "engine/values/any_vector.h"
#include "engine/values/array_vector.h"
#include "engine/values/sub_vector.h"

namespace vlm::container_vector_test {

// Builds an INT vector by appending, so an empty list gives a vector of size 0, which the array
// vector tests use as an empty row.
VectorPtr ints(std::vector<int> values) {
  VectorPtr v = Util::createVector(DT_INT, 0, 0);
  EXPECT_TRUE(v->appendInt(values.data(), static_cast<int>(values.size())));
  return v;
}

TEST(AnyVector, StoresTheVeryObjects) {
  VectorPtr any = Util::createVector(DT_ANY, 0, 0);
  ConstantPtr scalar = Util::createInt(1), vec = ints({2, 3}), text = Util::createString("x");
  ASSERT_TRUE(any->append(scalar));
  ASSERT_TRUE(any->append(vec));  // a typed vector is one element
  ASSERT_TRUE(any->append(text));
  EXPECT_EQ(any->size(), 3);
  EXPECT_EQ(any->get(0).get(), scalar.get());
  EXPECT_EQ(any->get(1).get(), vec.get());
  EXPECT_EQ(any->getString(), "(1,[2,3],x)");
  EXPECT_EQ(any->getScript(), "[1,[2,3],\"x\"]");

  ConstantPtr copy = any->getValue();
  EXPECT_NE(copy.get(), any.get());
  EXPECT_EQ(copy->get(1).get(), vec.get());  // the list is copied, the elements are shared
  EXPECT_TRUE(copy->equal(any));

  ConstantPtr replacement = Util::createDouble(2.5);
  ASSERT_TRUE(any->set(0, replacement));
  EXPECT_EQ(any->get(0).get(), replacement.get());
  // Reading past the three elements gives a null value and does not throw.
  EXPECT_TRUE(any->get(7)->isNull());
  // Indexing by a vector gives a new list in index order, so its first element is the one at
  // position 2, the text.
  EXPECT_EQ(any->get(ints({2, 0}))->get(0).get(), text.get());
}

TEST(AnyVector, AppendingAnAnyVectorAddsItsElements) {
  VectorPtr inner = Util::createVector(DT_ANY, 0, 0);
  ConstantPtr a = Util::createInt(1), b = Util::createInt(2);
  inner->append(a);
  inner->append(b);
  VectorPtr outer = Util::createVector(DT_ANY, 0, 0);
  ASSERT_TRUE(outer->append(inner));
  EXPECT_EQ(outer->size(), 2);
  EXPECT_EQ(outer->get(1).get(), b.get());
  // Source and target are the same object here, so the range must be read correctly while the
  // vector grows: [1,2] becomes [1,2,1,2].
  ASSERT_TRUE(outer->append(outer, 0, 2));  // part of itself
  EXPECT_EQ(outer->size(), 4);
  int buf[4];
  ASSERT_TRUE(outer->getInt(0, 4, buf));
  EXPECT_EQ(buf[3], 2);
  // A typed vector goes in whole, unlike the ANY vector above, so the size grows by one to 5 and
  // element 4 is a vector.
  outer->append(ints({5}));
  EXPECT_FALSE(outer->getInt(0, 5, buf));  // an element that is not a scalar
  // The same object sits at positions 1 and 3; the first one is reported.
  EXPECT_EQ(outer->find(b), 1);
}

TEST(ArrayVector, RowsAreVectorsOfTheElementType) {
  VectorPtr av = Util::createArrayVector(DT_INT + DT_ARRAY_BASE, 0, 0, 0, 0);
  ASSERT_TRUE(av);
  EXPECT_EQ(av->getType(), DT_INT + DT_ARRAY_BASE);
  EXPECT_EQ(av->getCategory(), ARRAY);
  ASSERT_TRUE(av->append(ints({1, 2, 3})));
  ASSERT_TRUE(av->append(ints({})));
  VectorPtr rows = Util::createVector(DT_ANY, 0, 0);
  // Each element of the list becomes one row: a vector gives its values, a null gives an empty row
  // and a scalar gives a row of one value.
  rows->append(ints({4}));
  rows->append(Util::nullConstant());
  rows->append(Util::createInt(5));
  ASSERT_TRUE(av->append(rows));
  EXPECT_EQ(av->size(), 5);
  EXPECT_EQ(av->getString(), "[[1,2,3],[],[4],[],[5]]");
  EXPECT_TRUE(av->isNull(1));
  EXPECT_FALSE(av->isNull(0));
  ConstantPtr row = av->get(0);
  EXPECT_TRUE(row->isVector());
  EXPECT_EQ(row->getType(), DT_INT);
  EXPECT_EQ(av->get(9)->size(), 0);

  auto* a = static_cast<ArrayVector*>(av.get());
  EXPECT_EQ(a->getValueVector()->getString(), "[1,2,3,4,5]");
  // Each entry is the end of its row in the flat values, and a row starts where the one before it
  // ends. Row 1 runs from 3 to 3 and is empty; row 2 runs from 3 to 4 and holds the value 4.
  EXPECT_EQ(a->getIndexVector()->getString(), "[3,3,4,4,5]");
  EXPECT_EQ(av->getScript(), "arrayVector([3,3,4,4,5], [1,2,3,4,5])");

  EXPECT_EQ(av->getSubVector(2, 2)->getString(), "[[4],[]]");
  // Position 8 lies outside the five rows and yields an empty row, not a failure.
  INDEX picks[3] = {4, 0, 8};
  EXPECT_EQ(av->getByIndices(picks, 3)->getString(), "[[5],[1,2,3],[]]");
  ASSERT_TRUE(av->set(0, ints({9})));
  EXPECT_EQ(av->getString(), "[[9],[],[4],[],[5]]");
  // A plain count removes rows from the end, here [] and [5]; the overload taking a vector removes
  // by position.
  ASSERT_TRUE(av->remove(2));
  EXPECT_EQ(av->getString(), "[[9],[],[4]]");
  av->reverse();
  EXPECT_EQ(av->getString(), "[[4],[],[9]]");

  VectorPtr strings = Util::createVector(DT_ANY, 0, 0);
  strings->append(Util::createString("x"));
  EXPECT_FALSE(av->append(strings));  // refused rows leave the vector as it was
  EXPECT_EQ(av->size(), 3);
  // Only the values 9 and 4 remain, so the refused text left nothing behind in the flat values
  // either.
  EXPECT_EQ(a->getValueVector()->size(), 2);
}

// Rows removed at positions in any order, repeats included, go with their values; the row
// ends of the rows kept move down by the values removed before them.
TEST(ArrayVector, RemovedRowsTakeTheirValuesAlong) {
  // The ends cut the nine values into [1,2], [], [3,4,5], [6] and [7,8,9]. Removing rows 3 and 0
  // takes two values from before the ends 2 and 5 and three from before 9, which leaves the ends
  // 0, 3 and 6.
  VectorPtr av = new ArrayVector(ints({2, 2, 5, 6, 9}), ints({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE(av->remove(ints({3, 0, 3})));
  EXPECT_EQ(av->getString(), "[[],[3,4,5],[7,8,9]]");
  EXPECT_EQ(static_cast<ArrayVector*>(av.get())->getIndexVector()->getString(), "[0,3,6]");
  ASSERT_TRUE(av->append(ints({10})));
  EXPECT_EQ(av->getString(), "[[],[3,4,5],[7,8,9],[10]]");
  EXPECT_FALSE(av->remove(ints({4})));  // outside: nothing removed
  ASSERT_TRUE(av->remove(ints({0, 1, 2, 3})));
  EXPECT_EQ(av->size(), 0);
  EXPECT_EQ(static_cast<ArrayVector*>(av.get())->getValueVector()->size(), 0);
}

TEST(ArrayVector, AppendRowsOfAnotherArrayVectorAndCopy) {
  VectorPtr a = Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0);
  VectorPtr b = Util::createArrayVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 0, 0, 0);
  a->append(ints({1, 2}));
  b->append(ints({3}));
  b->append(ints({4, 5}));
  // The arguments are start and count, so only the second row of b is added.
  ASSERT_TRUE(a->append(b, 1, 1));
  EXPECT_EQ(a->getString(), "[[1,2],[4,5]]");
  ConstantPtr copy = a->getValue();
  EXPECT_TRUE(copy->equal(a));
  a->set(0, ints({7}));
  EXPECT_FALSE(copy->equal(a));
  // ANY cannot be the element type of rows; the factory answers with an empty pointer, while the
  // constructor below throws.
  EXPECT_FALSE(Util::createArrayVector(DT_ANY + DT_ARRAY_BASE, 0, 0, 0, 0));
  EXPECT_THROW(ArrayVector(ints({5}), ints({1, 2})), RuntimeException);  // ends must reach the values' end
}

TEST(SubVector, WindowReadsAndGuardedWrites) {
  VectorPtr source = ints({0, 10, 20, 30, 40});
  // Start 1 and length 3: window position 0 is source position 1.
  ConstantPtr view = new SubVector(source, 1, 3);
  EXPECT_EQ(view->size(), 3);
  EXPECT_EQ(view->getString(), "[10,20,30]");
  EXPECT_EQ(view->getInt(0), 10);
  EXPECT_EQ(view->getInt(3), INT_NULL);  // outside the window
  int buf[3];
  // With matching types the call returns a pointer into the source's own memory and does not need
  // the buffer.
  EXPECT_EQ(view->getIntConst(0, 3, buf), static_cast<int*>(source->getDataArray()) + 1);
  // Positions 2 and 3 are asked for, but the window ends at 2, even though the source has one more
  // element.
  EXPECT_FALSE(view->getInt(2, 2, buf));
  auto* window = static_cast<SubVector*>(view.get());
  EXPECT_EQ(window->getDataArray(), static_cast<int*>(source->getDataArray()) + 1);
  try {
    view->setDecimal128(0, 2, 5);
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Immutable sub vector doesn't support method setDecimal128");
  }
  EXPECT_THROW(view->setInt(0, 1), RuntimeException);
  EXPECT_EQ(source->getInt(1), 10);

  // The last argument makes the window writable; without it writes throw, as above. Position 1
  // here is source position 3.
  SubVector writable(source, 2, 2, true);
  writable.setInt(1, 99);
  EXPECT_EQ(source->getInt(3), 99);
  EXPECT_THROW(writable.setInt(2, 1), RuntimeException);  // beyond the window
  // Moving the window keeps the object and changes its range to source positions 3 and 4, where
  // the 99 written through the other window shows. A range past the source's end, such as 4 with
  // length 2, is refused.
  ASSERT_TRUE(window->reset(3, 2));
  EXPECT_EQ(view->getString(), "[99,40]");
  EXPECT_FALSE(window->reset(4, 2));
  // The value of a window is a copy with its own data, so the later write to the source does not
  // reach it.
  ConstantPtr copy = view->getValue();
  source->setInt(4, 1);
  EXPECT_EQ(copy->getString(), "[99,40]");
  EXPECT_THROW(SubVector(source, 4, 3), RuntimeException);
}

TEST(SubVector, DecimalWindowWritesWhenMutable) {
  VectorPtr source = Util::createVector(DT_DECIMAL128, 3, 3, true, 2);
  // Window position 1 is source position 2. The source has scale 2, so the raw 12345 at scale 3 is
  // stored as 1235.
  SubVector window(source, 1, 2, true);
  window.setDecimal128(1, 3, 12345);  // 12.345 at scale 3 rounds to 12.35
  EXPECT_EQ(source->getString(2), "12.35");
}

}  // namespace vlm::container_vector_test
