// Positions of a vector grouped by equal elements, the groups in key order: the step
// behind groupby, regroup and rowGroupby.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::sorted_groups {

struct Options {
  bool ascending = true;
  bool skipNulls = false;  // leave null keys out instead of grouping them
};

// The positions of each group of equal keys, groups in ascending (descending) key
// order (a null sorts as the smallest key), positions ascending inside a group; `firsts` receives the
// first position of every group.
std::vector<std::vector<INDEX>> sortedGroups(const std::string& name, const ConstantPtr& keys, std::vector<INDEX>& firsts,
                                             Options options = Options());

}  // namespace vlm::sorted_groups
