// Rows of two tables matched by equal key values (the equi-joins and the as-of
// joins). Keys of different but compatible types (INT and LONG, SYMBOL and STRING)
// compare by value. A null key matches nothing.
#pragma once

#include <vector>

#include "engine/sql/group_index.h"

namespace vlm::sql {

class KeyMatcher {
 public:
  // One key vector per matching column on each side (as many on the left as on the
  // right), of leftRows and rightRows elements.
  KeyMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys, INDEX leftRows,
             INDEX rightRows);

  // The right rows whose keys equal those of left row `l`, in right table order:
  // rightRows()[begin(l) .. end(l)). Empty for a left row with a null key.
  INDEX begin(INDEX l) const;
  INDEX end(INDEX l) const;
  const std::vector<INDEX>& rightRows() const noexcept { return rightRows_; }
  // The key group of a left row (-1 when none of the right rows shares its keys or
  // its key is null); right rows of group g are rightRows()[starts[g] .. starts[g + 1]).
  int groupOfLeft(INDEX l) const { return leftGroup_[l]; }
  const std::vector<INDEX>& starts() const noexcept { return starts_; }
  // Whether some left row matches right row `r`.
  bool rightMatched(INDEX r) const { return rightMatched_[r]; }

 private:
  std::vector<int> leftGroup_;
  std::vector<INDEX> starts_;
  std::vector<INDEX> rightRows_;
  std::vector<char> rightMatched_;
};

// Rows with a null value in any of the keys.
std::vector<char> nullKeyRows(const std::vector<ConstantPtr>& keys, INDEX rows);

}  // namespace vlm::sql
