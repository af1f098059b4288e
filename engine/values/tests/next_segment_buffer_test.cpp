#include "engine/values/next_segment_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/segmented_column.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"
#include "engine/tests/error_of.h"

namespace vlm::next_segment_buffer_test {

using test_support::errorOf;

constexpr INDEX kFull = SegmentedColumn::SEGMENT_ROWS;
constexpr long long kLongSegmentBytes = 8LL * kFull;

// Values 0, 1, 2, ... of `type`, every 997th a null.
VectorPtr numbered(int type, INDEX count) {
  VectorPtr v = Util::createVector(type, 0, count);
  for (INDEX i = 0; i < count; ++i) {
    if (i % 997 == 996) {
      v->append(Util::createNullConstant(type));
    } else {
      long long x = i;
      v->appendLong(&x, 1);
    }
  }
  return v;
}

// Holds back the steps that make buffers until let go, so that buffers asked for
// meanwhile stay "being made"; then runs them on the test's thread.
class StepsHeld {
 public:
  StepsHeld() { NextSegmentBuffer::setStepRunner([](std::function<void()> step) { held().push_back(std::move(step)); }); }
  ~StepsHeld() { letGo(); }
  void letGo() {
    NextSegmentBuffer::setStepRunner(nullptr);
    std::vector<std::function<void()>> steps = std::move(held());
    held().clear();
    for (auto& step : steps) step();
  }

 private:
  static std::vector<std::function<void()>>& held() {
    static std::vector<std::function<void()>> steps;
    return steps;
  }
};

// The memory count at the start of each test, and no limit left behind.
class NextSegmentBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NextSegmentBuffer::awaitPreparations();
    memory_budget::releaseRetained();
    mark();
  }
  // Counts from here on (after the test made its values).
  void mark() { baseline_ = memory_budget::used(); }
  void TearDown() override {
    NextSegmentBuffer::awaitPreparations();
    memory_budget::setLimit(0);
  }
  long long held() const { return memory_budget::used() - baseline_; }
  long long baseline_ = 0;
};

TEST_F(NextSegmentBufferTest, TheNextSegmentsBufferIsMadeAheadOnceHalfASegmentIsHeldAndCounted) {
  VectorPtr values = numbered(DT_LONG, 2 * kFull);
  mark();
  SegmentedColumn column(DT_LONG, 0, kFull / 2);  // a first segment that needs no growth here
  // One row short of half a segment: nothing made ahead (a small table holds no more).
  column.append(values, 0, kFull / 2 - 1);
  NextSegmentBuffer::awaitPreparations();
  long long small = column.memoryBytes();
  EXPECT_LT(small, kLongSegmentBytes);
  EXPECT_LT(held(), small + kLongSegmentBytes / 2);
  // Half a segment (the segment's room does not grow for this row): the next segment's
  // buffer is made, and counted by the column and the memory limit.
  column.append(values, kFull / 2 - 1, 1);
  NextSegmentBuffer::awaitPreparations();
  EXPECT_EQ(column.memoryBytes(), small + kLongSegmentBytes);
  EXPECT_GE(held(), kFull / 2 * 8 + kLongSegmentBytes);
  // The next segment takes it, and the one after is made ahead at once.
  column.append(values, kFull / 2, kFull);
  NextSegmentBuffer::awaitPreparations();
  EXPECT_GE(column.memoryBytes(), 3 * kLongSegmentBytes);  // the first segment grown full, the second, the next
  EXPECT_LT(column.memoryBytes(), 3 * kLongSegmentBytes + 4096);
  EXPECT_GE(held(), 3 * kLongSegmentBytes);
  VectorPtr all = column.slice(0, column.size()).toVector();
  ASSERT_EQ(all->size(), kFull * 3 / 2);
  for (INDEX i = 0; i < all->size(); ++i) ASSERT_EQ(all->getString(i), values->getString(i)) << i;
}

TEST_F(NextSegmentBufferTest, RowsAreTheSameAcrossSegmentsOnBuffersMadeAheadOrNot) {
  // Buffers made ahead may be buffers released before, full of old bytes; whether the
  // appending thread finds the buffer ready or makes its own, the column shows its rows.
  for (int type : {DT_LONG, DT_INT, DT_DOUBLE, DT_SHORT}) {
    SCOPED_TRACE(getDataTypeName(type));
    {
      VectorPtr dirty = Util::createVector(type, 4 * kFull, 4 * kFull);
      std::memset(dirty->getDataArray(), 0x5A, static_cast<size_t>(4 * kFull) * dirty->getUnitLength());
      SegmentedColumn old(type, 0);
      old.append(dirty, 0, 4 * kFull);
    }
    const INDEX n = 3 * kFull + kFull / 2;
    VectorPtr values = numbered(type, n);
    SegmentedColumn column(type, 0);
    INDEX at = 0;
    for (int batch = 0; at < n; ++batch) {
      INDEX rows = std::min<INDEX>(n - at, 10007);
      column.append(values, at, rows);
      at += rows;
      if (batch % 3 == 0) NextSegmentBuffer::awaitPreparations();  // else maybe not ready yet
    }
    ASSERT_EQ(column.size(), n);
    VectorPtr all = column.slice(0, n).toVector();
    INDEX wrong = 0;
    for (INDEX i = 0; i < n; ++i) wrong += all->getString(i) != values->getString(i);
    EXPECT_EQ(wrong, 0);
    VectorPtr across = column.slice(2 * kFull - 5, 10).toVector();
    for (INDEX i = 0; i < 10; ++i) EXPECT_EQ(across->getString(i), values->getString(2 * kFull - 5 + i));
  }
}

TEST_F(NextSegmentBufferTest, ABufferTheLimitRefusesAheadIsAllocatedByTheAppendOrRefusedAsBefore) {
  VectorPtr values = numbered(DT_LONG, 2 * kFull);
  SegmentedColumn column(DT_LONG, 0, kFull);  // the first segment's room taken at once
  column.append(values, 0, kFull / 2 - 1);
  NextSegmentBuffer::awaitPreparations();
  long long before = column.memoryBytes();
  // Room for less than a segment: the buffer made ahead is refused, nothing is held.
  memory_budget::setLimit(memory_budget::used() + kLongSegmentBytes / 2);
  column.append(values, kFull / 2 - 1, kFull / 2 - 1);  // up to one row short of the segment's end
  NextSegmentBuffer::awaitPreparations();
  EXPECT_EQ(column.memoryBytes(), before);
  // The append that opens the next segment allocates it itself, and is refused as that
  // allocation is refused: the same error, its rows taken back.
  long long inUse = memory_budget::used();
  std::string refused = errorOf([&] { memory_budget::release(memory_budget::allocate(kLongSegmentBytes)); });
  ASSERT_NE(refused, "");
  ASSERT_EQ(memory_budget::used(), inUse);
  EXPECT_EQ(errorOf([&] { column.append(values, kFull - 2, 10); }), refused);
  EXPECT_EQ(column.size(), kFull - 2);
  // With room again, the append allocates the segment itself and goes on; after the
  // segment it opened, the next one's buffer is made ahead again.
  memory_budget::setLimit(memory_budget::used() + 3 * kLongSegmentBytes);
  column.append(values, kFull - 2, 10);
  ASSERT_EQ(column.size(), kFull + 8);
  NextSegmentBuffer::awaitPreparations();
  EXPECT_GE(column.memoryBytes(), 3 * kLongSegmentBytes);
  EXPECT_LT(column.memoryBytes(), 3 * kLongSegmentBytes + 4096);
  memory_budget::setLimit(0);
  VectorPtr all = column.slice(0, column.size()).toVector();
  for (INDEX i = 0; i < all->size(); ++i) ASSERT_EQ(all->getString(i), values->getString(i)) << i;
}

TEST_F(NextSegmentBufferTest, AColumnThatGoesOrDropsItsRowsReleasesTheBufferMadeAhead) {
  VectorPtr values = numbered(DT_DOUBLE, kFull);
  mark();
  for (bool waitFirst : {true, false}) {
    SCOPED_TRACE(waitFirst ? "released when ready" : "released by the step that makes it, if still being made");
    {
      SegmentedColumn column(DT_DOUBLE, 0);
      column.append(values, 0, kFull * 3 / 4);
      if (waitFirst) {
        NextSegmentBuffer::awaitPreparations();
        EXPECT_GE(column.memoryBytes(), kLongSegmentBytes * 3 / 2);
        EXPECT_GE(held(), kLongSegmentBytes * 3 / 2);
      }
    }
    NextSegmentBuffer::awaitPreparations();
    EXPECT_EQ(held(), 0);
  }
  // Dropping every row starts the column again small, without the buffer.
  SegmentedColumn column(DT_DOUBLE, 0);
  column.append(values, 0, kFull);
  column.append(values, 0, kFull / 2);
  column.dropFront(kFull + kFull / 2);
  NextSegmentBuffer::awaitPreparations();
  EXPECT_LT(column.memoryBytes(), 1024);
  EXPECT_LT(held(), kLongSegmentBytes / 8);
  // Moving a column moves its buffer: released once, by the column that holds it.
  column.append(values, 0, kFull * 3 / 4);
  NextSegmentBuffer::awaitPreparations();
  {
    SegmentedColumn moved(std::move(column));
    EXPECT_GE(moved.memoryBytes(), kLongSegmentBytes * 3 / 2);
  }
  EXPECT_EQ(held(), 0);
}

TEST_F(NextSegmentBufferTest, AColumnThatOpensSegmentsWhileTheirBuffersAreMadeKeepsMoreReadyCountedAndReleased) {
  const INDEX n = 9 * kFull;
  VectorPtr values = numbered(DT_LONG, n);
  mark();
  const auto depth = static_cast<INDEX>(NextSegmentBuffer::kMaxDepth);
  // The column's segments (the first one of full room at once) and its buffers made ahead.
  auto segmentsAndReady = [&](const SegmentedColumn& column, INDEX ready) {
    long long expected = ((column.size() + kFull - 1) / kFull + ready) * kLongSegmentBytes;
    EXPECT_GE(column.memoryBytes(), expected);
    EXPECT_LT(column.memoryBytes(), expected + 4096);
    EXPECT_GE(held(), expected);
  };
  // Opens depth + 1 segments while the buffer asked for is still being made: one more
  // is kept ready after each, up to the most.
  auto fillWhileHeld = [&](SegmentedColumn& column, StepsHeld& steps) {
    column.append(values, 0, kFull / 2);
    for (INDEX s = 1; s <= depth + 1; ++s) column.append(values, column.size(), s * kFull + 1 - column.size());
    steps.letGo();
    NextSegmentBuffer::awaitPreparations();
  };
  {
    SCOPED_TRACE("rows across segment ends, buffers released when the rows are dropped");
    SegmentedColumn column(DT_LONG, 0, kFull);
    {
      StepsHeld steps;
      fillWhileHeld(column, steps);
    }
    segmentsAndReady(column, depth);
    // The rest in 10,007-row batches, some segments opened on buffers made ahead and some
    // perhaps not: every row as appended.
    for (INDEX batch = 0; column.size() < n; ++batch) {
      column.append(values, column.size(), std::min<INDEX>(n - column.size(), 10007));
      if (batch % 4 == 0) NextSegmentBuffer::awaitPreparations();
    }
    NextSegmentBuffer::awaitPreparations();
    segmentsAndReady(column, depth);
    INDEX wrong = 0;
    VectorPtr all = column.slice(0, n).toVector();
    for (INDEX i = 0; i < n; ++i) wrong += all->getString(i) != values->getString(i);
    EXPECT_EQ(wrong, 0);
    all = VectorPtr();
    for (INDEX end = kFull; end < n; end += kFull) {
      VectorPtr across = column.slice(end - 3, 6).toVector();
      for (INDEX i = 0; i < 6; ++i) ASSERT_EQ(across->getString(i), values->getString(end - 3 + i)) << end;
    }
    // Emptied, the column starts again small and keeps one buffer ready, not the most.
    column.dropFront(n);
    NextSegmentBuffer::awaitPreparations();
    EXPECT_LT(held(), kLongSegmentBytes + 4096);  // the new first segment's room alone
    column.append(values, 0, kFull + 1);
    NextSegmentBuffer::awaitPreparations();
    segmentsAndReady(column, 1);
  }
  NextSegmentBuffer::awaitPreparations();
  EXPECT_EQ(held(), 0);
  for (bool letGoFirst : {false, true}) {
    SCOPED_TRACE(letGoFirst ? "released when ready" : "released by the step that makes them, done after the column went");
    {
      StepsHeld steps;
      SegmentedColumn column(DT_LONG, 0, kFull);
      column.append(values, 0, kFull / 2);
      for (INDEX s = 1; s <= depth; ++s) column.append(values, column.size(), s * kFull + 1 - column.size());
      if (letGoFirst) steps.letGo();
    }
    NextSegmentBuffer::awaitPreparations();
    EXPECT_EQ(held(), 0);
  }
  {
    SCOPED_TRACE("a limit that leaves room for two of them");
    SegmentedColumn column(DT_LONG, 0, kFull);
    StepsHeld steps;
    column.append(values, 0, kFull / 2);
    for (INDEX s = 1; s <= depth + 1; ++s) column.append(values, column.size(), s * kFull + 1 - column.size());
    memory_budget::setLimit(memory_budget::used() + kLongSegmentBytes * 5 / 2);
    steps.letGo();
    NextSegmentBuffer::awaitPreparations();
    segmentsAndReady(column, 2);
    // The two ready serve the next two segments; none more fits, so the segment after
    // is allocated by the append itself, refused with the limit's error, rows taken back.
    column.append(values, column.size(), 8 * kFull - column.size());
    NextSegmentBuffer::awaitPreparations();
    ASSERT_EQ(column.size(), 8 * kFull);
    segmentsAndReady(column, 0);
    std::string refused = errorOf([&] { memory_budget::release(memory_budget::allocate(kLongSegmentBytes)); });
    ASSERT_NE(refused, "");
    EXPECT_EQ(errorOf([&] { column.append(values, 8 * kFull, 10); }), refused);
    EXPECT_EQ(column.size(), 8 * kFull);
    memory_budget::setLimit(0);
    VectorPtr all = column.slice(0, column.size()).toVector();
    for (INDEX i = 0; i < all->size(); ++i) ASSERT_EQ(all->getString(i), values->getString(i)) << i;
  }
  NextSegmentBuffer::awaitPreparations();
  EXPECT_EQ(held(), 0);
}

}  // namespace vlm::next_segment_buffer_test
