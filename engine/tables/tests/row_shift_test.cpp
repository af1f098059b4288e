// Where rows go when some are removed: RowShift (a bitmap with counts, read without a
// branch) gives every row the position RemovedElements gives it, for removals of one
// range and of many, and leaves an empty slot's -1 as it is.
#include <gtest/gtest.h>

#include <random>

#include "engine/tables/row_shift.h"

namespace vlm::row_shift_test {

TEST(RowShift, GivesEveryRowThePositionItTakes) {
  std::mt19937 rng(11);
  const INDEX rows = 5000;
  for (int removal = 0; removal < 40; ++removal) {
    std::vector<INDEX> positions;
    const int kind = removal % 4;
    if (kind == 0) {  // one range
      INDEX start = static_cast<INDEX>(rng() % rows), count = 1 + static_cast<INDEX>(rng() % 300);
      for (INDEX r = start; r < std::min(rows, start + count); ++r) positions.push_back(r);
    } else {  // rows here and there, some in runs past 64 rows
      const unsigned every = kind == 1 ? 2 : kind == 2 ? 17 : 500;
      for (INDEX r = 0; r < rows; ++r)
        if (rng() % every == 0 || (kind == 3 && r >= 1000 && r < 1200)) positions.push_back(r);
    }
    RemovedElements removed(positions);
    RowShift shift(removed);
    EXPECT_EQ(shift.after(-1), -1);
    for (INDEX r = 0; r < rows; ++r) {
      const INDEX expected = removed.positionAfter(r);
      ASSERT_EQ(shift.after(r), expected < 0 ? RowShift::kRemoved : expected) << "row " << r << ", removal " << removal;
    }
  }
}

}  // namespace vlm::row_shift_test
