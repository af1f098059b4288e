// The rows a BOOL vector keeps (where clauses).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::sql {

// The positions i in [0, n) where flags[i] is 1 (true; 0 and the null are not), or
// from[i] for each such i when `from` is given. Eight flags are read at a time, so
// that the work follows the number of rows kept.
std::vector<INDEX> truePositions(const char* flags, INDEX n, const INDEX* from);

// The same for a BOOL vector of n elements.
std::vector<INDEX> truePositions(const ConstantPtr& flags, INDEX n, const INDEX* from);

}  // namespace vlm::sql
