// Where rows go when some are removed: RowShift (a bitmap with counts, read without a
// branch) gives every row the position RemovedElements gives it, for removals of one
// range and of many, and leaves an empty slot's -1 as it is.
#include <gtest/gtest.h>

#include <limits>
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

// A pass over many positions (renumber, eight at a time where the processor can) gives
// each what after() gives it, for one removed range and for many: positions in no order,
// empty slots among them, rows past the last removed one, and counts that leave a tail
// shorter than eight.
TEST(RowShift, RenumberGivesEachPositionWhatAfterGives) {
  std::mt19937 rng(23);
  const INDEX rows = 20000;
  for (int removal = 0; removal < 12; ++removal) {
    std::vector<INDEX> positions;
    const unsigned every = removal % 4 == 0 ? 2 : removal % 4 == 1 ? 10 : 700;
    for (INDEX r = 0; r < rows - 3000; ++r)
      if (removal % 4 == 3 ? r >= 4000 + removal && r < 9000 : rng() % every == 0 || (r >= 4000 && r < 4300))
        positions.push_back(r);  // one range, or rows here and there
    RemovedElements removed(positions);
    RowShift shift(removed);
    std::vector<INDEX> slots;
    for (int i = 0; i < 5000 + removal; ++i) slots.push_back(rng() % 5 == 0 ? -1 : static_cast<INDEX>(rng() % rows));
    for (INDEX edge : {4000, 4300, 9000})  // the rows about the ends of a range
      for (INDEX r = edge - 20; r < edge + 20; ++r) slots.push_back(r);
    slots.push_back(std::numeric_limits<INDEX>::max());
    slots.push_back(0);
    std::vector<INDEX> renumbered = slots;
    shift.view().renumber(renumbered.data(), renumbered.size());
    for (size_t i = 0; i < slots.size(); ++i)
      ASSERT_EQ(renumbered[i], shift.after(slots[i])) << "position " << slots[i] << ", removal " << removal;
  }
  // Every row from one on gone (as a key index takes back the rows an append had added).
  const RowShift::View from{1000, std::numeric_limits<INDEX>::max() - 1000, 0, nullptr, 0};
  std::vector<INDEX> slots{-1, 0, 999, 1000, 1001, 5000, std::numeric_limits<INDEX>::max() - 1, -1, 3, 1000};
  std::vector<INDEX> renumbered = slots;
  from.renumber(renumbered.data(), renumbered.size());
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(renumbered[i], from.after(slots[i])) << "position " << slots[i];
}

}  // namespace vlm::row_shift_test
