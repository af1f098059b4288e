// Rows of two tables matched by equal key values (the equi-joins and the as-of
// joins). Keys of different but compatible types (INT and LONG, SYMBOL and STRING)
// compare by value. A null key matches nothing.
//
// The right table's keys are numbered in a compact table (symbol ids, a range of
// integers, or a hash table of integers, floating bits or texts) and the left rows
// probe it: nothing of the left side is copied or hashed into a shared table.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "engine/sql/group_index.h"

namespace vlm::sql {

// How a matcher answers for the left rows: their key groups stored, one number per row,
// or looked up block by block when asked (leftGroups), which holds no per-row storage
// and answers nothing else of the left rows (begin, end, groupOfLeft, rightMatched).
// Keys that no compact table serves have their left groups stored either way.
enum class LeftGroups { Stored, OnDemand };
// How a matcher answers for the right rows: as the right rows by key group (rightRows,
// starts, rightKeysUnique), or only as each right row's group, looked up block by block
// when asked (rightGroups); the key groups are numbered alike either way.
enum class RightGroups { Indexed, OnDemand };

class KeyMatcher {
 public:
  // One key vector per matching column on each side (as many on the left as on the
  // right), of leftRows and rightRows elements.
  KeyMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys, INDEX leftRows,
             INDEX rightRows, LeftGroups left = LeftGroups::Stored, RightGroups right = RightGroups::Indexed);

  // The right rows whose keys equal those of left row `l`, in right table order:
  // rightRows()[begin(l) .. end(l)). Empty for a left row with a null key.
  INDEX begin(INDEX l) const { return leftGroup_[l] < 0 ? 0 : starts_[leftGroup_[l]]; }
  INDEX end(INDEX l) const { return leftGroup_[l] < 0 ? 0 : starts_[leftGroup_[l] + 1]; }
  const WorkingNumbers& rightRows() const noexcept { return rightRows_; }
  // The key group of a left row (-1 when none of the right rows shares its keys or
  // its key is null); right rows of group g are rightRows()[starts[g] .. starts[g + 1]).
  int groupOfLeft(INDEX l) const { return leftGroup_[l]; }
  // The key groups of left rows [start, start + count) into out[0 .. count), as
  // groupOfLeft gives them, stored or not. Safe to call from several threads.
  void leftGroups(INDEX start, INDEX count, int* out) const;
  // The key groups of right rows [start, start + count) into out[0 .. count) (-1 for a
  // null key), with the right groups on demand only. Safe to call from several threads.
  void rightGroups(INDEX start, INDEX count, int* out) const;
  const std::vector<INDEX>& starts() const noexcept { return starts_; }
  INDEX groupCount() const noexcept { return groups_; }
  // Lets go of rightRows() (the rows by key group) for a caller that keeps its own;
  // rightRows() and rightKeysUnique() answer nothing after.
  void dropRightRows() noexcept { WorkingNumbers().swap(rightRows_); }
  // Whether some left row matches right row `r` (left groups stored only).
  bool rightMatched(INDEX r) const { return rightMatched_[r]; }
  // Whether every right row has keys of its own (no two right rows share keys): each
  // left row then matches at most one right row.
  bool rightKeysUnique() const noexcept { return static_cast<INDEX>(rightRows_.size()) == groupCount(); }

 private:
  // Groups of right rows (-1 for a null key) and the group of each left row, through
  // one shared numbering of both sides' keys: for keys no compact table serves.
  void groupTogether(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                     INDEX leftRows, INDEX rightRows, WorkingNumbers& rightGroup, INDEX& groups);
  void index(const WorkingNumbers& rightGroup, INDEX groups, INDEX rightRows);

  RowNumbers leftGroup_;
  // With the left groups on demand: left rows [start, start + count) to their groups.
  std::function<void(INDEX, INDEX, int*)> leftProbe_;
  // With the right groups on demand: right rows to their groups, or the groups stored
  // when no compact table serves the keys.
  std::function<void(INDEX, INDEX, int*)> rightProbe_;
  WorkingNumbers rightGroup_;
  INDEX groups_ = 0;
  std::vector<INDEX> starts_;
  WorkingNumbers rightRows_;
  std::vector<char> rightMatched_;
};

// Rows with a null value in any of the keys.
std::vector<char> nullKeyRows(const std::vector<ConstantPtr>& keys, INDEX rows);

}  // namespace vlm::sql
