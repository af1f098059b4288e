// Sorting a sequence that is made of runs already in order.
#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

namespace vlm::MatchingEnginePlugin {

// Sorts [first, last) by `less` when it is made of runs already in order, the usual
// shape of a bar's arrivals (say orders sent before the open at far prices, then orders
// at the bar's price): neighbouring runs are merged, a pass halving their number.
template <class It, class Less>
void sortRuns(It first, It last, Less less) {
  std::vector<It> starts{first};
  for (It it = first; it != last && std::next(it) != last; ++it)
    if (less(*std::next(it), *it)) starts.push_back(std::next(it));
  while (starts.size() > 1) {
    std::vector<It> merged;
    for (size_t k = 0; k < starts.size(); k += 2) {
      merged.push_back(starts[k]);
      if (k + 1 < starts.size())
        std::inplace_merge(starts[k], starts[k + 1], k + 2 < starts.size() ? starts[k + 2] : last, less);
    }
    starts.swap(merged);
  }
}

}  // namespace vlm::MatchingEnginePlugin
