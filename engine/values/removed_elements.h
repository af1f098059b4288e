// The elements a removal takes out of a vector at once (rows of a table, keys of a
// dictionary), as ascending, disjoint ranges: what Vector::removeRanges takes, and the
// position each kept element moves to, for whatever keeps positions of them (a key index).
#pragma once

#include <vector>

#include "engine/values/vector.h"

namespace vlm {

class RemovedElements {
 public:
  // The elements at `positions` (each within the vector, in any order, repeats allowed).
  explicit RemovedElements(std::vector<INDEX> positions);
  // The `count` elements from `start` on.
  static RemovedElements range(INDEX start, INDEX count);
  // The elements of `ranges` (ascending, disjoint, none empty).
  static RemovedElements ofRanges(std::vector<ElementRange> ranges);

  const std::vector<ElementRange>& ranges() const noexcept { return ranges_; }
  INDEX count() const noexcept { return before_.back(); }
  // The position element `position` takes once the elements are gone; -1 for a removed
  // one.
  INDEX positionAfter(INDEX position) const noexcept;

 private:
  RemovedElements() = default;
  void countRanges();

  std::vector<ElementRange> ranges_;
  std::vector<INDEX> before_;  // the elements removed before each range; all of them, last
};

}  // namespace vlm
