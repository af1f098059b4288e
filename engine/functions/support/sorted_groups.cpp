/*
 * Sorts row positions by key, then cuts the sorted run wherever neighbouring keys differ.
 */
#include "engine/functions/support/sorted_groups.h"

#include <algorithm>

#include "engine/functions/support/element_keys.h"

namespace vlm::sorted_groups {

std::vector<std::vector<INDEX>> sortedGroups(const std::string& name, const ConstantPtr& keys, std::vector<INDEX>& firsts,
                                             Options options) {
  return fnargs::withKeys(name.c_str(), keys, [&](const auto* k, INDEX n) {
    std::vector<INDEX> order;
    order.reserve(static_cast<size_t>(n));
    for (INDEX i = 0; i < n; ++i)
      if (!options.skipNulls || !fnargs::isNullKey(k[i])) order.push_back(i);
    // Stability keeps equal keys in row order; descending swaps the operands, since reversing the
    // result would reverse ties too.
    std::stable_sort(order.begin(), order.end(), [&](INDEX a, INDEX b) {
      return options.ascending ? fnargs::keyLess(k[a], k[b]) : fnargs::keyLess(k[b], k[a]);
    });
    std::vector<std::vector<INDEX>> groups;
    for (size_t j = 0; j < order.size(); ++j) {
      // Ascending, keys {3, 1, 3} give order 1, 0, 2 and groups {1}, {0, 2}.
      if (j == 0 || !fnargs::keyEqual(k[order[j]], k[order[j - 1]])) {
        groups.emplace_back();
        // Appended without clearing, so firsts matches the groups index for index only if passed
        // in empty.
        firsts.push_back(order[j]);
      }
      groups.back().push_back(order[j]);
    }
    return groups;
  });
}

}  // namespace vlm::sorted_groups
