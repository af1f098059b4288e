// The rows a BOOL vector keeps (where clauses).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::sql {

// Appends to `out` the positions offset + i, for i in [0, n), where flags[i] is 1
// (true; 0 and the null are not), or from[offset + i] for each such i when `from` is
// given. Eight flags are read at a time and written without a branch per flag.
void appendTruePositions(const char* flags, INDEX n, INDEX offset, const INDEX* from, std::vector<INDEX>& out);

// The same for a BOOL vector of n elements.
void appendTruePositions(const ConstantPtr& flags, INDEX n, INDEX offset, const INDEX* from, std::vector<INDEX>& out);

// The positions i in [0, n) where flags[i] is true (or from[i] for each).
std::vector<INDEX> truePositions(const ConstantPtr& flags, INDEX n, const INDEX* from);

}  // namespace vlm::sql
