/*
 * Turns removed positions into ranges with running totals, so that a kept element's new position
 * takes one search and one subtraction. Each way of making an object ends in countRanges, on which
 * count and positionAfter rely.
 */
#include "engine/values/removed_elements.h"

#include <algorithm>

#include "engine/values/vector_storage.h"

namespace vlm {

RemovedElements::RemovedElements(std::vector<INDEX> positions) {
  if (!std::is_sorted(positions.begin(), positions.end())) std::sort(positions.begin(), positions.end());
  // Drops repeats, which would otherwise count one element twice.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  vector_storage::rangesOfSorted(positions.data(), static_cast<INDEX>(positions.size()), ranges_);
  countRanges();
}

RemovedElements RemovedElements::range(INDEX start, INDEX count) {
  RemovedElements removed;
  if (count > 0) removed.ranges_.push_back({start, start + count});
  removed.countRanges();
  return removed;
}

RemovedElements RemovedElements::ofRanges(std::vector<ElementRange> ranges) {
  RemovedElements removed;
  removed.ranges_ = std::move(ranges);
  removed.countRanges();
  return removed;
}

// Ranges [2,4) and [7,8) give before_ 0, 2, 3; no ranges give a single 0, so count still has a
// last entry to read.
void RemovedElements::countRanges() {
  before_.assign(ranges_.size() + 1, 0);
  for (size_t i = 0; i < ranges_.size(); ++i) before_[i + 1] = before_[i] + ranges_[i].end - ranges_[i].start;
}

INDEX RemovedElements::positionAfter(INDEX position) const noexcept {
  // The first range that ends past the position: the element is in it, or before it.
  size_t next = ranges_.size() == 1
                    ? (position < ranges_[0].end ? 0 : 1)
                    : static_cast<size_t>(std::upper_bound(ranges_.begin(), ranges_.end(), position,
                                                           [](INDEX p, const ElementRange& r) { return p < r.end; }) -
                                          ranges_.begin());
  // With those ranges, position 7 gives -1, 5 gives 5 - 2 = 3, and 9, past both, gives 9 - 3 = 6.
  if (next < ranges_.size() && ranges_[next].start <= position) return -1;
  return position - before_[next];
}

}  // namespace vlm
